// Windows-1252 <-> UTF-8 with a transliteration table for what Windows-1252 lacks.
#include "Charset.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace maildir {
namespace {

// The code points of bytes 0x80-0x9F; 0 where Windows-1252 leaves the byte undefined.
constexpr char32_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Latin Extended-A (U+0100-U+017F) without its marks; '\0' where Windows-1252 has the letter.
constexpr char kLatinExtendedA[] =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi"  // U+0100-U+0131
    "\0\0JjKkkLlLlLlLlLlNnNnNn\0NnOoOoOo"                  // U+0132-U+0151
    "\0\0RrRrRrSsSsSs\0\0TtTtTtUuUuUuUuUuUuWwYy\0ZzZz\0\0s";  // U+0152-U+017F
static_assert(sizeof kLatinExtendedA - 1 == 0x80, "one letter per code point of the block");

struct Transliteration {
    char32_t from;
    const char* to;
};
// Sorted by code point.
constexpr Transliteration kTransliterations[] = {
    {0x0132, "IJ"},  {0x0133, "ij"},  {0x0149, "'n"},  {0x01C4, "DZ"},  {0x01C6, "dz"},  {0x0218, "S"},
    {0x0219, "s"},   {0x021A, "T"},   {0x021B, "t"},   {0x02B9, "'"},   {0x02BA, "\""},  {0x02BB, "'"},
    {0x02BC, "'"},   {0x02C7, "^"},   {0x02D8, "^"},   {0x02DA, "o"},   {0x02DD, "\""},  {0x2000, " "},
    {0x2001, " "},   {0x2002, " "},   {0x2003, " "},   {0x2004, " "},   {0x2005, " "},   {0x2006, " "},
    {0x2007, " "},   {0x2008, " "},   {0x2009, " "},   {0x200A, " "},   {0x200B, ""},    {0x200C, ""},
    {0x200D, ""},    {0x2010, "-"},   {0x2011, "-"},   {0x2012, "-"},   {0x2015, "-"},   {0x2016, "||"},
    {0x201B, "'"},   {0x201F, "\""},  {0x2024, "."},   {0x2025, ".."},  {0x2027, "-"},   {0x2028, "\n"},
    {0x2029, "\n"},  {0x202F, " "},   {0x2032, "'"},   {0x2033, "\""},  {0x2043, "-"},   {0x2044, "/"},
    {0x205F, " "},   {0x2060, ""},    {0x20A4, "L"},   {0x20A9, "W"},   {0x20B9, "Rs"},  {0x20BD, "RUB"},
    {0x2100, "a/c"}, {0x2103, "C"},   {0x2116, "No."}, {0x2190, "<-"},  {0x2192, "->"},  {0x2194, "<->"},
    {0x21D0, "<="},  {0x21D2, "=>"},  {0x2212, "-"},   {0x2215, "/"},   {0x2217, "*"},   {0x2219, "*"},
    {0x221E, "oo"},  {0x2248, "~"},   {0x2260, "!="},  {0x2264, "<="},  {0x2265, ">="},  {0x22EF, "..."},
    {0x2500, "-"},   {0x2502, "|"},   {0x25CF, "*"},   {0x2605, "*"},   {0x2713, "v"},   {0x2714, "v"},
    {0xFB00, "ff"},  {0xFB01, "fi"},  {0xFB02, "fl"},  {0xFB03, "ffi"}, {0xFB04, "ffl"},
    {0xFEFF, ""},    {0xFF0C, ","},
};

// Decodes one UTF-8 character at text[i]; 0 length when the bytes there are not valid UTF-8.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& out) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    size_t length;
    char32_t cp;
    char32_t min;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return length;
}

// The Windows-1252 byte of a code point, or -1.
int Cp1252Byte(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] != 0 && kHigh[i] == cp) return 0x80 + i;
    return -1;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string Utf8ToCp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        const size_t length = DecodeUtf8(utf8, i, cp);
        if (length == 0) {  // not UTF-8: keep the byte as it stands
            out += utf8[i] == '\0' ? ' ' : utf8[i];
            ++i;
            continue;
        }
        i += length;
        if (cp == 0) {
            out += ' ';
        } else if (const int b = Cp1252Byte(cp); b >= 0) {
            out += static_cast<char>(b);
        } else if (cp >= 0x100 && cp < 0x180 && kLatinExtendedA[cp - 0x100] != '\0') {
            out += kLatinExtendedA[cp - 0x100];
        } else if (const auto* t = std::find_if(std::begin(kTransliterations), std::end(kTransliterations),
                                                 [&](const Transliteration& e) { return e.from == cp; });
                   t != std::end(kTransliterations)) {
            out += t->to;
        } else if (cp >= 0x0300 && cp <= 0x036F) {
            // a combining mark: the letter before it stands without it
        } else {
            out += '?';
        }
    }
    return out;
}

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 && b < 0xA0) {
            AppendUtf8(out, kHigh[b - 0x80] != 0 ? kHigh[b - 0x80] : 0xFFFD);
        } else {
            AppendUtf8(out, b);
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t length = DecodeUtf8(text, i, cp);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace maildir
