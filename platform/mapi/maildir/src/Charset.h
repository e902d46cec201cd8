// The handheld's single-byte text (Windows-1252) and the UTF-8 that mail is decoded into: the
// conversion both ways, with the characters Windows-1252 lacks transliterated, never dropped.
#pragma once

#include <string>
#include <string_view>

namespace maildir {

// UTF-8 to Windows-1252. Characters Windows-1252 has map to their byte; others are transliterated
// (other dashes "-", "‥" "..", spaces " ", letters with marks Windows-1252 lacks to the plain letter,
// ligatures spelled out); anything else (CJK, symbols) becomes the visible placeholder "?". A byte
// that is not valid UTF-8 is taken as a Windows-1252 byte, so text in a wrongly declared charset
// still arrives. NUL characters become blanks, as a memo text ends at its NUL.
std::string Utf8ToCp1252(std::string_view utf8);

// Windows-1252 to UTF-8; the five bytes Windows-1252 leaves undefined become U+FFFD.
std::string Cp1252ToUtf8(std::string_view text);

// True when the text is valid UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

}  // namespace maildir
