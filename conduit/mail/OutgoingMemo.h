// The outgoing memo format: a memo of the outgoing category read as a mail message (header lines
// for recipients and subject, then the body), filled into fixed buffers that are never overrun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/MailSettings.h"
#include "mapi/SimpleMapi.h"

// Buffer sizes of the outgoing message: characters plus the terminating zero.
inline constexpr size_t kOutgoingSubjectSize = 512;
inline constexpr size_t kOutgoingBodySize = 18432;  // MessageTextBuffer
inline constexpr size_t kRecipientNameSize = 256;
inline constexpr int kMaxOutgoingRecipients = 10;

// Recipient classes, as the mail system numbers them.
inline constexpr uint32_t kRecipTo = mapi::MAPI_TO;
inline constexpr uint32_t kRecipCc = mapi::MAPI_CC;
inline constexpr uint32_t kRecipBcc = mapi::MAPI_BCC;
// The received date every outgoing message carries.
inline constexpr char kOutgoingDateReceived[] = "1996/03/21 12:00";

struct OutgoingRecipient {
    uint32_t recipClass = 0;
    char name[kRecipientNameSize] = {};
};

// The outgoing message, reused for every outgoing memo. Every text is NUL-terminated inside its
// buffer. mapiMessage is the same message as the mail system takes it: its subject, text and
// recipient names point into the buffers here, and its recipient count follows recipientCount
// after each ParseOutgoingMemo. Fixed fields: no message type or conversation, the received date
// kOutgoingDateReceived, flags MAPI_UNREAD, an originator whose fields are all 0, recipients by
// name only (no address, no entry id), no attachments. It points into itself, so it is not copied.
struct OutgoingMessage {
    OutgoingMessage();
    OutgoingMessage(const OutgoingMessage&) = delete;
    OutgoingMessage& operator=(const OutgoingMessage&) = delete;

    char subject[kOutgoingSubjectSize] = {};
    char body[kOutgoingBodySize] = {};
    OutgoingRecipient recipients[kMaxOutgoingRecipients];
    int recipientCount = 0;
    // Set when a recipient line named more names than the ten the message holds; the surplus
    // names are not held and the memo is refused.
    bool recipientsOverflowed = false;

    mapi::MapiMessage mapiMessage{};
    mapi::MapiRecipDesc mapiRecipients[kMaxOutgoingRecipients]{};
    mapi::MapiRecipDesc mapiOriginator{};
    char dateReceived[sizeof kOutgoingDateReceived] = {};

    // Subject and body empty (the body buffer zeroed whole), no recipients.
    void Reset();
};

// Reads the memo text (desktop form: lines end with CR LF; a NUL ends it) into the message with the header
// keywords of texts: ToKeyword, CcKeyword, BccKeyword, SubjectKeyword, DateKeyword, SkippedKeyword,
// FromKeyword, tried in this order at the start of each header line, without regard to case, over
// the keyword's length (an empty keyword matches every line).
//   - a recipient line's rest is a recipient list (ParseRecipientList) of class 1, 2 or 3;
//   - a subject line's rest, after a run of colons and blanks, is the subject; so is the first line
//     of the memo when it has no keyword; the last subject wins;
//   - Date, skipped and From lines are skipped;
//   - an empty line ends the header (the body starts after it); a line beginning with a blank, or a
//     later line without a keyword, ends the header and starts the body; so does the end of the text.
// The rest of the text is the body. Subject, body and names are cut to 511, 18431 and 255 characters.
// Returns 0 when the message has at least one recipient; -1 when it has none, when a recipient
// line is met while ten recipients are held already, or when one line names more than the ten
// (the message then holds the first ten: a memo is never sent to only some of its recipients).
int32_t ParseOutgoingMemo(OutgoingMessage& message, std::string_view text, const MailTexts& texts);
// The same with the keywords of the string file read last (Mail().texts).
int32_t ParseOutgoingMemo(OutgoingMessage& message, std::string_view text);

// Reads one recipient list, the rest of a recipient line (line is the text after the keyword, up to
// the end of the memo): names separated by semicolons, each after a run of colons and blanks, running
// to the next semicolon, CR or end, trailing blanks kept; empty names are dropped. Each name is added
// with the class while the message holds fewer than ten; a further name sets recipientsOverflowed.
// Returns the characters taken from line: the list, its CR and a following LF.
size_t ParseRecipientList(OutgoingMessage& message, std::string_view line, uint32_t recipClass);
