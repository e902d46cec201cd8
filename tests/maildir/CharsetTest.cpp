// Text between UTF-8 mail and the handheld's Windows-1252: what maps, what is transliterated,
// and that nothing is dropped without a trace.
#include <gtest/gtest.h>

#include "Charset.h"

namespace {

TEST(CharsetTest, Utf8ToCp1252) {
    struct Case {
        const char* what;
        std::string utf8;
        std::string cp1252;
    };
    const Case cases[] = {
        {"ASCII unchanged", "Hello, world\n", "Hello, world\n"},
        {"Latin-1 letters", "Caf\xC3\xA9 \xC3\xBC", "Caf\xE9 \xFC"},
        {"the 0x80-0x9F characters", "\xE2\x82\xAC \xE2\x80\x93 \xE2\x80\x94 \xE2\x80\xA6 \xE2\x80\x9C\xE2\x80\x9D",
         "\x80 \x96 \x97 \x85 \x93\x94"},
        {"dashes Windows-1252 lacks", "a\xE2\x80\x90" "b\xE2\x80\x91" "c\xE2\x88\x92" "d", "a-b-c-d"},
        {"two-dot leader and midline ellipsis", "\xE2\x80\xA5|\xE2\x8B\xAF", "..|..."},
        {"letters with marks it lacks", "\xC5\x81\xC3\xB3" "d\xC5\xBA \xC5\x91", "L\xF3" "dz o"},
        {"ligatures spelled out", "\xEF\xAC\x81" "le", "file"},
        {"a combining mark leaves its letter", "e\xCC\x81", "e"},
        {"CJK becomes a visible placeholder", "\xE6\x97\xA5\xE6\x9C\xAC", "??"},
        {"emoji too", "ok \xF0\x9F\x91\x8D", "ok ?"},
        {"not UTF-8: kept as the byte", "caf\xE9", "caf\xE9"},
        {"a truncated sequence at the end", "x\xE2\x82", "x\xE2\x82"},
        {"an overlong form is no character", "\xC0\xAF", "\xC0\xAF"},
        {"NUL becomes a blank", std::string("a\0b", 3), "a b"},
    };
    for (const Case& c : cases) EXPECT_EQ(maildir::Utf8ToCp1252(c.utf8), c.cp1252) << c.what;
}

TEST(CharsetTest, Cp1252ToUtf8RoundTripsEveryDefinedByte) {
    std::string all;
    for (int b = 1; b < 256; ++b)
        if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D) all += static_cast<char>(b);
    const std::string utf8 = maildir::Cp1252ToUtf8(all);
    EXPECT_TRUE(maildir::IsValidUtf8(utf8));
    EXPECT_EQ(maildir::Utf8ToCp1252(utf8), all);
    EXPECT_EQ(maildir::Cp1252ToUtf8("\x81"), "\xEF\xBF\xBD");  // undefined byte: the replacement character
    EXPECT_EQ(maildir::Cp1252ToUtf8("\x80"), "\xE2\x82\xAC");
}

}  // namespace
