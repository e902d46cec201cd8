// What keeps a Simple MAPI message from being taken twice, or never, across exchanges.
//
// LastSyncTime holds whole minutes: on its own it either skips the messages that arrive in the same
// minute as the newest one taken (for ever), or takes some twice. And a message whose memo could not
// be written (a full handheld) must come again at the next HotSync, though later ones were taken.
// So beside LastSyncTime, whose text stays as other programs read it, the key LastSyncMessages
// marks the messages already taken at or after that time:
//
//   LastSyncMessages=<the LastSyncTime text it belongs to>;<time text>=<fingerprint>;...
//
// each mark the message's received time ("%Y/%m/%d %H:%M") and a 16-hex-digit fingerprint of its
// date, sender, subject and body. With marks that belong to the stored LastSyncTime, a message is
// new unless its time is earlier than LastSyncTime or it carries a mark; without them (a first
// exchange, or LastSyncTime written by someone else) the plain rule stands: new when later than
// LastSyncTime.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mapi/SimpleMapi.h"

inline constexpr const char* kReceiveMarksKey = "LastSyncMessages";
// The most marks kept. Beyond them the stored time is not held back for a message that could not be
// written (see EndMapiReceive), and what is left is cut to this many: only when more messages than
// this were taken in the newest minute may one of them come twice. (About 35 characters a mark.)
inline constexpr size_t kMaxReceiveMarks = 10000;
// Room for a marks text: the time text, and per mark a time text, "=", 16 digits and ";".
inline constexpr size_t kMarksBufferSize = 100 + kMaxReceiveMarks * 40;

struct ReceiveMark {
    std::time_t time = 0;
    uint64_t fingerprint = 0;
    bool operator==(const ReceiveMark&) const = default;
};

// FNV-1a over the bytes of text.
uint64_t TextFingerprint(std::string_view text);
// A fingerprint as it is stored: 16 lower-case hex digits.
std::string FingerprintText(uint64_t fingerprint);

// A message's fingerprint: FNV-1a over its received date text, originator name and address,
// subject and body (its text, or the content of its first attachment's file when it has no text).
uint64_t MessageFingerprint(const mapi::MapiMessage& message);

// The marks text and back. ParseReceiveMarks: false (and no marks) when the text does not belong to
// lastSyncTimeText or is not in the form above.
std::string FormatReceiveMarks(std::string_view lastSyncTimeText, const std::vector<ReceiveMark>& marks);
bool ParseReceiveMarks(std::string_view text, std::string_view lastSyncTimeText, std::vector<ReceiveMark>& marks);

// Messages the handheld refused for lack of room at an earlier exchange, by fingerprint, kept in a
// key beside the last-sync time ("<16 hex digits>;..."). Such a message is tried once more at the
// next HotSync and then passed over, so that it does not hold back the mail behind it for ever.
inline constexpr const char* kRefusedMessagesKey = "LastSyncRefused";
inline constexpr const char* kRefusedNetscapeMessagesKey = "LastNetscapeSyncRefused";
inline constexpr size_t kMaxRefusedMessages = 100;  // the newest are kept

class RefusedMessages {
public:
    // Reads the key of the settings file (Mail().SettingsFilePath); an entry that is not 16 hex
    // digits is passed over.
    explicit RefusedMessages(const char* key);
    bool Contains(uint64_t fingerprint) const;
    void Add(uint64_t fingerprint);
    void Remove(uint64_t fingerprint);
    // The text to store when the list changed, else nothing.
    std::optional<std::string> ToStore() const;

private:
    std::vector<uint64_t> list_;  // the newest first
    bool changed_ = false;
};

// ---- One receive pass (library-wide state, started afresh by each pass) ----

// Reads the marks of the settings file (Mail().SettingsFilePath) for the LastSyncTime of
// Mail().settings, and forgets what an earlier pass noted.
void BeginMapiReceive();
// Whether the message counts as taken already (used while OnlyReceiveNewMessages is set).
bool AlreadyTaken(std::time_t time, uint64_t fingerprint);
// The message was taken (or refused for good: it can never be written).
void NoteTaken(std::time_t time, uint64_t fingerprint);
// The message's memo could not be written; it must be taken again.
void NoteNotWritten(std::time_t time);
// Ends the pass: Mail().NewestMapiTime becomes the time to store, held back to the time of a message
// that could not be written (never below LastSyncTime), and its raised mark says whether that is
// later than LastSyncTime. The marks to store are those at or after that time: when the time was
// raised or the marks changed, their text becomes Mail().MapiMarksToStore, which the driver writes
// into LastSyncMessages together with LastSyncTime.
void EndMapiReceive();
