// Netscape's outgoing folder: each outgoing memo is appended to the folder "Outbox" in Netscape's
// mail directory as a whole stored message, which Netscape Mail then sends with its other mail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "mail/OutgoingMemo.h"
#include "session/SyncMonitor.h"

inline constexpr const char* kNetscapeOutboxName = "Outbox";
// The composition buffer: a stored message holds at most 10239 characters.
inline constexpr size_t kNetscapeMessageCapacity = 10240;
// Body lines are wrapped to this many characters.
inline constexpr size_t kNetscapeWrapColumn = 80;

// Netscape's values that go into a stored message; each is absent when it cannot be read.
struct NetscapeIdentity {
    std::optional<std::string> defaultFcc;    // Mail \ "Default Fcc"
    std::optional<std::string> userAddr;      // User \ "User_Addr"
    std::optional<std::string> userName;      // User \ "User_Name"
    std::optional<std::string> replyTo;       // User \ "Reply_To"
    std::optional<std::string> organization;  // User \ "User_Organization"
};
NetscapeIdentity ReadNetscapeIdentity();

// The "Default Fcc" value as the FCC line gives it: "/" first, each '\' as '/', each ':' as '|'.
std::string NetscapeFccPath(std::string_view defaultFcc);

// Composes the stored message of an outgoing message (its subject, body and recipients): the lines
// "From - " and the time, "X-Mozilla-Status: 0801", "FCC: " (when Default Fcc is known),
// "Message-ID: <" time, counter % 100 in two digits, the address's part
// from its '@' (when known and holding one) ">", "Date: " time and the local zone's offset
// at that time (" +hhmm" or " -hhmm", daylight saving included), "From: " name [" <" addr ">"]
// (with a name), "Reply-To: " (with a reply address and an address), "Organization: ", "X-Mailer",
// "MIME-Version", one "To: ", "CC: " or "BCC: " line per recipient in order, "Subject: " (noSubject
// when empty), "Content-Type", "Content-Transfer-Encoding", an empty line, the body wrapped, and an
// empty line; every line ends in CR LF and all three times are now, local. Every header value (of
// the identity, a recipient, the subject) ends at its first CR or LF, so none can end the header or
// add a line to it.
//
// The body is wrapped at 80 columns: a line ends at the first CR among the next 80 characters, else
// at the last blank among them, else after all 80; the CR or blank that ends a line is dropped with a
// LF right after it. A line that ends (at a CR or the end of the body) within 80 characters is kept
// whole. A wrapped line that begins with "From " (also after a lone LF) is written as ">From ", so
// that no line of the body reads as the start of another message; header values are quoted alike.
//
// The text never passes capacity - 1 characters: header lines are cut where they reach it, body lines
// are added only while they fit, and the message always ends with its final CR LF (so the next message
// appended to a folder starts on a line of its own). capacity below 3 gives "".
std::string ComposeNetscapeMessage(const OutgoingMessage& message, const NetscapeIdentity& identity,
                                   std::time_t now, uint32_t counter, std::string_view noSubjectText,
                                   size_t capacity);

// Composes message into text (capacity bytes, NUL-terminated) with the identity read from the
// registry, the time now and the library's message counter (raised by one per message composed).
// 0; 13 when text is null or capacity is 0.
int32_t BuildNetscapeMessage(const OutgoingMessage& message, char* text, size_t capacity);

// Appends message to the open outgoing folder. 0; 15 when the folder is not open, or it cannot be
// read or replaced; 13 when there is no memory for composing. The bytes already in the folder never
// change: a folder that does not end in a line end gets CR LF before the message. The folder with the
// message is written beside it (the folder's name with ".new") and copied into place, so an append
// that fails or is cut off leaves the folder as it was or with the whole message.
int32_t AppendToNetscapeOutbox(const OutgoingMessage& message);

// Opens the outgoing folder (reading and writing, created when missing; a failed open is tried once
// more), runs the outbox pass with AppendToNetscapeOutbox as its send step, and removes the folder's
// summary file when the pass succeeds, so that Netscape rebuilds it. 0; 12 (no mail directory, logged
// Mail 12); 15 (the folder cannot be opened, logged Mail 15); or the pass's result (logged in Mail).
// Declared with the driver's other passes (MailPasses.h).
int32_t SendNetscapeMail(CSyncMonitor& session);

// Whether the outgoing folder is open (during SendNetscapeMail only).
bool NetscapeOutboxIsOpen();

// The outgoing folder for the life of a guard: tests and SendNetscapeMail open it through this.
class NetscapeOutboxScope {
public:
    // Opens the folder file (a Windows path): opened() tells whether it is open.
    explicit NetscapeOutboxScope(const std::string& folderPath);
    ~NetscapeOutboxScope();
    NetscapeOutboxScope(const NetscapeOutboxScope&) = delete;
    NetscapeOutboxScope& operator=(const NetscapeOutboxScope&) = delete;
    bool opened() const;
};
