// The packet frame and the opening exchange: layout, packets in pieces, refused headers.
#include <gtest/gtest.h>

#include "DlpTestSupport.h"
#include "dlp/Frame.h"

using dlp_test::Hex;
using dlp_test::ToHex;

TEST(Frame, HeaderIsTypeTransactionAndBigEndianLength) {
    EXPECT_EQ(ToHex(dlp::EncodeFrame(0x2A, "ab")), "01 2a 00 00 00 02 61 62");
    EXPECT_EQ(ToHex(dlp::EncodeFrame(0, std::string(0x10203, 'x')).substr(0, 6)), "01 00 00 01 02 03");
}

TEST(Frame, ReaderReassemblesPacketsFedOneByteAtATime) {
    const std::string stream = dlp::EncodeFrame(1, "first") + dlp::EncodeFrame(2, "") + dlp::EncodeFrame(3, "third");
    dlp::FrameReader reader;
    std::vector<dlp::Frame> frames;
    for (char c : stream) {
        EXPECT_GE(reader.Wanted(), 1u);
        reader.Feed(std::string_view(&c, 1));
        while (std::optional<dlp::Frame> frame = reader.Next()) frames.push_back(*frame);
    }
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], (dlp::Frame{1, "first"}));
    EXPECT_EQ(frames[1], (dlp::Frame{2, ""}));
    EXPECT_EQ(frames[2], (dlp::Frame{3, "third"}));
    EXPECT_EQ(reader.Pending(), 0u);
    EXPECT_EQ(reader.Error(), dlp::FrameError::None);
}

TEST(Frame, EveryTruncatedPacketWaitsForMoreBytes) {
    const std::string packet = dlp::EncodeFrame(7, "payload");
    for (size_t n = 0; n < packet.size(); ++n) {
        dlp::FrameReader reader;
        reader.Feed(packet.substr(0, n));
        EXPECT_FALSE(reader.Next()) << n;
        // Before the header is whole only the header is known to be wanted.
        EXPECT_EQ(reader.Wanted(), n < dlp::kFrameHeaderSize ? dlp::kFrameHeaderSize - n : packet.size() - n) << n;
        EXPECT_EQ(reader.Error(), dlp::FrameError::None);
    }
}

TEST(Frame, BadHeadersAreRefusedBeforeAnythingIsAllocated) {
    struct Case {
        const char* what;
        std::string bytes;
        dlp::FrameError error;
    };
    const Case cases[] = {
        {"type 0", Hex("00 01 00 00 00 00"), dlp::FrameError::BadType},
        {"type 2", Hex("02 01 00 00 00 01 41"), dlp::FrameError::BadType},
        // One byte past the largest payload: refused on the header alone.
        {"just too long", Hex("01 01 00 01 04 01"), dlp::FrameError::TooLong},
        {"4 GiB announced", Hex("01 01 ff ff ff ff"), dlp::FrameError::TooLong},
    };
    for (const Case& c : cases) {
        dlp::FrameReader reader;
        reader.Feed(c.bytes);
        EXPECT_FALSE(reader.Next()) << c.what;
        EXPECT_EQ(reader.Error(), c.error) << c.what;
        reader.Feed(dlp::EncodeFrame(1, "later"));
        EXPECT_FALSE(reader.Next()) << c.what << ": a refused stream stays refused";
        EXPECT_EQ(reader.Pending(), 0u) << c.what;
    }
    dlp::FrameReader largest;
    largest.Feed(dlp::EncodeFrame(1, std::string(dlp::kMaxFramePayload, 'r')));
    EXPECT_TRUE(largest.Next());
}

TEST(Opening, PacketsHaveTheirCommandByteAndLength) {
    struct Case {
        uint8_t command;
        size_t size;
    };
    for (const Case& c : {Case{0x90, 22}, Case{0x12, 50}, Case{0x92, 50}, Case{0x13, 46}}) {
        const std::string packet = dlp::OpeningPacket(c.command);
        ASSERT_EQ(packet.size(), c.size) << int(c.command);
        EXPECT_EQ(static_cast<uint8_t>(packet[0]), c.command);
        EXPECT_EQ(ToHex(packet.substr(1, 13)), "01 00 00 00 00 00 00 00 20 00 00 00 " + ToHex(std::string(1, char(c.size - 14))));
        EXPECT_TRUE(dlp::IsOpeningPacket(packet, c.command));
        EXPECT_FALSE(dlp::IsOpeningPacket(packet.substr(0, c.size - 1), c.command));
        EXPECT_FALSE(dlp::IsOpeningPacket(packet + '\0', c.command));
    }
    EXPECT_EQ(ToHex(dlp::OpeningPacket(0x90).substr(14)), "01 00 00 00 00 00 00 00");
    EXPECT_EQ(ToHex(dlp::OpeningPacket(0x93)), "93 00 00 00 00 00 00 00");
    EXPECT_TRUE(dlp::IsOpeningPacket(dlp::OpeningPacket(0x93), 0x93));
    EXPECT_FALSE(dlp::IsOpeningPacket(dlp::OpeningPacket(0x12), 0x92)) << "the desktop's hello is not the handheld's reply";
    EXPECT_EQ(dlp::OpeningPacket(0x10), "");
}
