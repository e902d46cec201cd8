// The memos a Simple MAPI message becomes: the header lines, the split of a long text over several
// memos, and the writes into the incoming category of the handheld.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/TextMemo.h"
#include "mapi/SimpleMapi.h"
#include "synckit/SyncBlocks.h"

// Recipient lines shown in the first memo of a message; a line of MoreRecipientsText follows the last.
inline constexpr int kMaxRecipientLines = 12;
// Kept free in each memo beyond the first part's header, for the longer headline of a later part.
inline constexpr int32_t kPartHeadlineReserve = 10;
// Returned by WriteMessageMemos when a message's header leaves no room for its text in a memo.
inline constexpr int32_t kMailHeaderTooLong = 9;
// The most memos one message becomes (in either mail system). The last memo of a message cut short
// ends with LeftOnDesktopLine, so that one huge message neither fills the handheld nor holds back
// the mail behind it.
inline constexpr int kMaxMemosPerMessage = 16;
// Logged (naming the message) when a message the handheld refused for lack of room at the last
// HotSync is refused again and passed over.
inline constexpr int32_t kMailPassedOver = 23;
// The key of section Mail of the string file whose text says how much of a message is left out.
inline constexpr int32_t kMailLeftOnDesktop = 24;

// The line (without its line feed) that ends the last memo of a message cut short, bytesLeft bytes
// of its text not written: text 24 of section Mail, formatted with the kilobytes left (rounded up).
std::string LeftOnDesktopLine(uint64_t bytesLeft);

// Appends text to the memo text, at most Mail().MemoLimit - memo.size() - 1 characters of it, so
// that the memo with its terminating NUL stays within the memo limit; nothing when that is not
// positive.
void AppendLimited(std::string& memo, std::string_view text);

// Appends the header lines of part `part` of `parts` of the message, each ending in a line feed,
// through AppendLimited, with the texts and settings of Mail():
//   headline     [originator's name ": " when ShowSenderInHeadline and the message has an
//                originator] subject (NoSubjectText when null or empty) [PartFormat with part,
//                parts when parts > 1]
//   sender       FromKeyword " " originator's name [" [" address "]" when the address is not null],
//                or UnknownSenderText when the message has no originator
//   recipients   (part 1 only) the class's keyword (ToKeyword, CcKeyword, BccKeyword; nothing for
//                another class) " " the name without apostrophes, one line each in the message's
//                order; after the twelfth line a line ToKeyword " " MoreRecipientsText ends the list
//   date         DateKeyword " " lpszDateReceived, when that is neither null nor empty
// The empty line after the header is the caller's. Null names read as empty.
void BuildMessageHeader(std::string& memo, const mapi::MapiMessage& message, int part, int parts);

// Writes the message as one or more new memos of the incoming category (Mail().InboxCategoryIndex)
// through WriteIncomingRecord, so the target's session follows each one. The body is the message's
// text; when it has none, the file of its first attachment (where a provider asked for the text as
// a file puts it; a file that cannot be opened counts as no body); otherwise NoTextText.
// The room for body in each memo is MemoLimit - (the header of part 1 of 10) - 10; a body shorter
// than the room gives one memo, else as many memos as it needs of room characters each, but at most
// kMaxMemosPerMessage: the last memo of a longer message holds less body and ends with a line feed
// and LeftOnDesktopLine of the body's bytes not written. Each memo is
// its header, an empty line and its slice of the body, cut to the memo limit, without carriage
// returns and up to its first NUL, with its NUL stored. record is the caller's record buffer (at
// least MemoLimit bytes; a smaller one cuts the text to fit) with the database handle set.
// Returns 0, kMailHeaderTooLong (nothing written) when the room is not positive, or the first
// failing write's code (the writes stop there). writtenIds, when given, receives the handheld ids
// of the memos written, in order.
int32_t WriteMessageMemos(const MailMemoTarget& target, const mapi::MapiMessage& message, RawRecord& record,
                          std::vector<uint32_t>* writtenIds = nullptr);
