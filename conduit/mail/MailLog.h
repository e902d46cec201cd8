// How the mail exchange reports to the user: numbered texts of the string file and formatted texts
// go to the HotSync log, cut into entries of a readable length; long texts also become a memo.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The prefix of every text looked up in the string file.
inline constexpr const char* kMailLogPrefix = "Tervano Mail: ";
// The text used when no string file is known.
inline constexpr const char* kUnrecognizedMessageText = "Unrecognized message code %ld";
// Texts of this length or more are cut into several entries and also written as a memo.
inline constexpr size_t kLongLogTextLength = 80;

// Logs text number code of the string file's section (Mail, Mapi or HotSync): a code above 16384 is
// reduced by 16384 (16384 itself stays); the key is the (reduced) code in decimal; a missing key gives
// an empty text (read through a buffer of kMessageTextBufferSize), no string-file path the text
// "Unrecognized message code %ld". The log text is "Tervano Mail: " + that text, handed to
// LogMailText with the (reduced) code as its value.
void LogMailMessage(const char* section, int32_t code);
// The text LogMailMessage logs for the code, prefix included, its conversions unfilled; code becomes
// the (reduced) value it is formatted with.
std::string MailMessageText(const char* section, int32_t& code);
// The same with name (a memo's or message's subject) in place of the text's first "%s", its '%'
// doubled so that the name shows as written when the text is formatted.
std::string MailMessageTextNaming(const char* section, int32_t& code, std::string_view name);
// The same text followed, on a line of its own, by the name of what it concerns (a file, say); the
// name is shown as it is, a '%' in it included.
void LogMailMessage(const char* section, int32_t code, std::string_view name);

// Whether a long log text is also written to the handheld as a memo.
enum class MemoCopy { WhenLong, Never };

// Logs a text formatted with one integer value, which every integer conversion of the text shows
// (the formatting fills integer conversions only, see SafeFormat.h). Shorter than 80 characters:
// one entry, kind -1, no time stamp. 80 or more: one entry per piece of CutLogText, each formatted
// by itself, and then (MemoCopy::WhenLong) the whole text, formatted as the entries are, is written
// to the handheld with WriteTextMemo for the session of the current MailSessionScope; with no scope
// in force no memo is written. A call made while another LogMailText runs (a failing memo write
// reporting its failure) returns at once and logs nothing.
void LogMailText(std::string_view format, int32_t value, MemoCopy copy = MemoCopy::WhenLong);

namespace mail {

// The pieces a long log text is cut into. Scanning a piece, the character at offset k (from 0 within
// the piece) ends it when it is a line feed, a blank with k > 60, or any character with k > 90; the
// piece is the text before it. A line feed or blank that ends a piece is dropped, any other character
// begins the next piece. The rest is the last piece; an empty rest (the text ended with a dropped
// line feed or blank) gives no piece. Empty pieces between two line feeds are kept.
std::vector<std::string_view> CutLogText(std::string_view text);

}  // namespace mail
