// Requests and answers: the three argument forms, the header fields, and every malformed payload.
#include <gtest/gtest.h>

#include "DlpTestSupport.h"
#include "dlp/Dlp.h"

using dlp_test::Hex;
using dlp_test::ToHex;

TEST(Args, EachFormIsChosenBySizeAndReadBack) {
    struct Case {
        size_t size;
        const char* header;  // the wrapper before the data
    };
    const Case cases[] = {
        {0, "20 00"},                    // tiny, empty
        {255, "20 ff"},                  // the largest tiny
        {256, "a0 00 01 00"},            // the smallest small
        {65535, "a0 00 ff ff"},          // the largest small
        {65536, "60 00 00 01 00 00"},    // long
    };
    for (const Case& c : cases) {
        dlp::Request request{0x21, {dlp::Arg{0x20, std::string(c.size, 'd')}}};
        const std::string bytes = dlp::EncodeRequest(request);
        const std::string header = Hex(c.header);
        EXPECT_EQ(ToHex(bytes.substr(0, 2 + header.size())), "21 01 " + ToHex(header)) << c.size;
        EXPECT_EQ(bytes.size(), 2 + header.size() + c.size);
        EXPECT_EQ(dlp::DecodeRequest(bytes), request) << c.size;
    }
}

TEST(Args, AnswerCarriesCommandWithHighBitAndError) {
    dlp::Answer answer{0x17, 5, {dlp::Arg{0x20, "\x01"}, dlp::Arg{0x21, "xy"}}};
    const std::string bytes = dlp::EncodeAnswer(answer);
    EXPECT_EQ(ToHex(bytes), "97 02 00 05 20 01 01 21 02 78 79");
    EXPECT_EQ(dlp::DecodeAnswer(bytes), answer);
    EXPECT_EQ(dlp::DecodeAnswer(bytes)->Find(0x21)->data, "xy");
    EXPECT_EQ(dlp::DecodeAnswer(bytes)->Find(0x22), nullptr);
}

TEST(Args, EveryTruncatedPayloadIsRefused) {
    const std::string request = dlp::EncodeRequest({0x21, {dlp::Arg{0x20, "abc"}, dlp::Arg{0x21, std::string(300, 's')}}});
    const std::string answer = dlp::EncodeAnswer({0x20, 0, {dlp::Arg{0x20, std::string(70000, 'l')}}});
    for (size_t n = 0; n < request.size(); ++n) EXPECT_FALSE(dlp::DecodeRequest(request.substr(0, n))) << n;
    for (size_t n = 0; n < answer.size(); n += n < 64 ? 1 : 997) EXPECT_FALSE(dlp::DecodeAnswer(answer.substr(0, n))) << n;
    EXPECT_FALSE(dlp::DecodeAnswer(answer.substr(0, answer.size() - 1)));
    EXPECT_TRUE(dlp::DecodeRequest(request));
    EXPECT_TRUE(dlp::DecodeAnswer(answer));
}

TEST(Args, MalformedPayloadsAreRefusedWithTheReason) {
    struct Case {
        const char* what;
        bool answer;
        std::string bytes;
        const char* why;
    };
    const Case cases[] = {
        {"bytes after the last argument", false, Hex("10 00 00"), "bytes after the last argument"},
        {"argument count above what follows", false, Hex("10 02 20 00"), "an argument header cut short"},
        {"tiny length past the end", false, Hex("10 01 20 05 00 00"), "an argument longer than the packet"},
        {"small length past the end", false, Hex("10 01 a0 00 01 00 00"), "an argument longer than the packet"},
        {"long length of 4 GiB", true, Hex("90 01 00 00 60 00 ff ff ff ff 00"), "an argument longer than the packet"},
        {"form bits 11", false, Hex("10 01 e0 00"), "an argument of an unknown form"},
        {"more than 16 arguments", false, Hex("10 11") + std::string(34, '\0'), "too many arguments"},
        {"answer bit on a request", false, Hex("90 00"), "an answer where a request belongs"},
        {"request where an answer belongs", true, Hex("10 00 00 00"), "a request where an answer belongs"},
        {"answer without its error", true, Hex("90 00 00"), "an answer cut short"},
    };
    for (const Case& c : cases) {
        std::string why;
        const bool decoded = c.answer ? dlp::DecodeAnswer(c.bytes, &why).has_value()
                                      : dlp::DecodeRequest(c.bytes, &why).has_value();
        EXPECT_FALSE(decoded) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
    }
}

TEST(Args, CommandNamesForLogs) {
    EXPECT_STREQ(dlp::CommandName(0x10), "ReadUserInfo");
    EXPECT_STREQ(dlp::CommandName(0x2F), "EndOfSync");
    EXPECT_STREQ(dlp::CommandName(0x3A), "SetDBInfo");
    EXPECT_STREQ(dlp::CommandName(0x3B), "0x3B");
}
