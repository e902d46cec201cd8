// Netscape mail folders as the conduit reads them: the browser's registry values, the folder's
// summary file, the header lines of a stored message, its Date value and sender, and the memo
// header an incoming message gets; and the receive pass that turns a folder's messages into memos.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "mail/TextMemo.h"

// ---- Registry ----

inline constexpr const char* kNetscapeKeyPrefix = "Software\\Netscape\\Netscape Navigator\\";
inline constexpr size_t kNetscapeSettingBufferSize = 256;
inline constexpr int32_t kNetscapeSettingMissing = 14;

// Reads value valueName of HKEY_CURRENT_USER\Software\Netscape\Netscape Navigator\<subKey> into
// buffer (size bytes, NUL-terminated when size > 0). 0 on success; 14 when the key or value is
// missing, does not fit the buffer, or size is 0 (the buffer then holds "").
int32_t ReadNetscapeSetting(const char* subKey, const char* valueName, char* buffer, size_t size);
// The same into a string (through a buffer of 256 bytes); false when it cannot be read.
bool ReadNetscapeSetting(const char* subKey, const char* valueName, std::string& value);

// ---- Summary file ----

inline constexpr size_t kSummarySignatureSize = 25;
inline constexpr size_t kSummaryHeaderSize = 34;
inline constexpr uint32_t kSummaryVersion = 4;
inline constexpr size_t kSummaryStringWindow = 4096;
inline constexpr size_t kSummaryEntrySize = 30;

// Flags of a summary entry.
inline constexpr uint32_t kFolderMessageRead = 0x1;
inline constexpr uint32_t kFolderMessageFlagged = 0x4;
inline constexpr uint32_t kFolderMessageDeleted = 0x8;

struct FolderSummaryEntry {
    uint32_t flags = 0;
    uint32_t offset = 0;  // of the message in the folder file
    uint32_t length = 0;  // of the whole stored message, separator line included
};

struct FolderSummary {
    uint16_t stringCount = 0;
    std::vector<FolderSummaryEntry> entries;
};

// Decodes a summary file's bytes: a 25-byte signature (not checked); a 34-byte header of eight
// big-endian 32-bit fields and one 16-bit field, whose first field must be version 4, fifth is the
// number of entries and 16-bit field the number of strings; the string table (NUL-terminated strings,
// each ending within 4096 bytes of its start; they are passed over, not kept); then the 30-byte
// entries (flags at 10, offset at 14, length at 18, the count of 16-bit values that follow at 28).
// 0 with summary filled; 12 (summary emptied) when the bytes are short of what the header and the
// entries say, of another version, or hold a string longer than the window. Nothing is reserved
// before the bytes are known to hold it, so a count read from the file never sizes memory.
int32_t ParseFolderSummary(std::string_view bytes, FolderSummary& summary);

// Reads the summary file (a Windows path) and decodes it: 0; 12 when it cannot be opened or read or
// ParseFolderSummary refuses it; 13 when there is no memory for it. On failure summary is empty.
int32_t ReadFolderSummary(const char* summaryPath, FolderSummary& summary);

// ---- Stored messages ----

inline constexpr size_t kFolderFromLength = 255;
inline constexpr size_t kFolderSubjectLength = 511;
inline constexpr size_t kFolderDateLength = 263;
inline constexpr size_t kFolderRecipientLength = 255;
inline constexpr size_t kFolderMaxRecipients = 10;

struct FolderRecipient {
    int recipientClass = 0;  // 1 To, 2 Cc, 3 Bcc
    std::string value;
};

// The header fields kept of one stored message, each cut to its length.
struct FolderHeaders {
    std::string from;
    std::string subject;
    std::string date;
    std::vector<FolderRecipient> recipients;  // at most ten, in the order of the lines
};

// Reads the header lines of a stored message with the keywords of the string file (From, Date,
// Subject, To, Cc, Bcc tested in that order, at the start of the line, case ignored over the
// keyword's length; an empty keyword matches every line). A line's value is the rest after the
// keyword, leading blanks skipped, up to its line end; a later line of a kind replaces the earlier
// value; To, Cc and Bcc lines beyond the tenth recipient are ignored; other lines are passed over. A
// line ends at a carriage return and a following line feed, or at a lone line feed. The header
// ends with an empty line (skipped) or the end of text. Returns the position of the body in text.
size_t ParseFolderHeaders(std::string_view text, FolderHeaders& headers);

// The twelve month names of section Months of the string file (key 1 to 12; empty when missing).
using MonthNames = std::array<std::string, 12>;
MonthNames ReadMonthNames();

// 1 to 12 for the first month name that text begins with (case ignored, over the name's length; so an
// empty name matches every text), 0 when none does.
int LookupMonth(std::string_view text, const MonthNames& months);

// The fields of a Date value, clamped: tokens separated by single blanks, the first (the weekday)
// passed over; then "day month year" when the next token begins with a digit (a year below 1980
// becomes year + 2000 when at most 80, else year + 1900), or "month day year" (no century rule); then
// the time "hh:mm:ss" by fixed positions. Clamped: year to 1970..2036 (above 2036 gives 2035), month
// to 1-12, day to 1-31, hour to 23, minute and second to 59. A zone is not used.
struct FolderDateFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool operator==(const FolderDateFields&) const = default;
};
FolderDateFields ParseFolderDateFields(std::string_view value, const MonthNames& months);
// Those fields as local time, daylight saving decided by the platform.
std::time_t ParseFolderDate(std::string_view value, const MonthNames& months);

// The display name of a From value: "<addr>" gives "[smtp: addr]"; "\"Name\" ..." gives Name; any
// other value the text before the first '<', '{', '(' or '[' without trailing blanks.
std::string CleanSenderName(std::string_view from);

// The name shown for a recipient: the value without apostrophes, double quotes and '>'; a '<' is
// dropped when nothing is copied yet or the copy begins with a blank, and otherwise ends the name.
std::string CleanRecipientName(std::string_view value);

// Appends the incoming memo header of part p of n for the message to memo through AppendLimited:
// the headline (the cleaned sender and ": " when ShowSenderInHeadline is set and there is a sender,
// the subject or NoSubjectText, PartFormat with p and n when n > 1), the sender line, the recipient
// lines (part 1 only), the date line (when there is a date) and the empty line; lines end in LF.
void BuildFolderMemoHeader(std::string& memo, int p, int n, const FolderHeaders& headers);

// ---- The receive pass ----

// Beside LastNetscapeSyncTime: the marks of the messages taken at or after it (see ReceiveMarks.h).
inline constexpr const char* kNetscapeMarksKey = "LastNetscapeSyncMessages";

// Takes the messages of the folder NetscapeFolderName in Netscape's mail directory and writes each
// as memos of the incoming category on the target. Returns 0; 12 (mail directory or folder not
// readable; logged as Mail 12); kMailSummaryUnreadable (the summary file missing or not readable:
// Mail 17 is logged with the file's path on a line of its own); 13 (no memory); or the failure of a memo
// write (logged by WriteTextMemo, then as HotSync). The newest time taken, in whole minutes, is kept
// in Mail().NewestNetscapeTime and marked raised; it never passes a new message that was not taken,
// and the messages taken in its minute are marked under kNetscapeMarksKey, so none comes twice.
// A message whose header leaves no room for its body in a memo is not written: HotSync 9 is logged
// and it counts as taken (it would not fit at any later exchange either).
// The driver calls it with its session (MailPasses.h), whose desktop table then follows every memo.
int32_t ReceiveNetscapeMail(const MailMemoTarget& target);
