// The serial link's layers as pure code: link packets (signature, header sum, CRC-16) checked
// against fixtures built from the protocol's published layout, the reader's resynchronisation,
// packet assembly with its acknowledgements and resends between two engines on a lossy line, and
// the connection management exchange with its rate choice.
#include <gtest/gtest.h>

#include <functional>

#include "serial/Cmp.h"
#include "serial/Padp.h"
#include "serial/Slp.h"

using namespace serial;

namespace {

std::string Hex(std::string_view hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// A handheld's wake-up offering 57600 bit/s: link header (signature, sockets 3 and 3, type 2, size
// 14, transaction 0xFF, sum 0xAF), assembly header (data, first and last, size 10), the connection
// packet (wake-up, version 1.1, rate 0x0000E100), CRC 0x3AB6.
const std::string kWakeup = Hex("beefed030302000effaf" "01c0000a" "01000101" "0000" "0000e100" "3ab6");
// The desktop's acknowledgement of it: type 2, the same flags and size field, no data.
const std::string kWakeupAck = Hex("beefed0303020004ffa5" "02c0000a" "1a85");

std::vector<SlpPacket> ReadAll(std::string_view bytes, SlpReader* reader = nullptr) {
    SlpReader own;
    SlpReader& r = reader != nullptr ? *reader : own;
    r.Feed(bytes);
    std::vector<SlpPacket> packets;
    while (std::optional<SlpPacket> p = r.Next()) packets.push_back(*p);
    return packets;
}

}  // namespace

TEST(SlpTest, ChecksumsAndLayoutMatchThePublishedOnes) {
    EXPECT_EQ(Crc16("123456789"), 0x31C3) << "the CRC's published check value";
    EXPECT_EQ(HeaderSum(Hex("beefed030302000eff")), 0xAF);
    const SlpPacket wakeup{kDlpSocket, kDlpSocket, kSlpTypePadp, 0xFF,
                           EncodeFragment({kPadpData, kPadpFirst | kPadpLast, 10, EncodeCmp({kCmpWakeup, 0, 1, 1, 57600})})};
    EXPECT_EQ(EncodeSlp(wakeup), kWakeup);
    EXPECT_EQ(EncodeSlp({kDlpSocket, kDlpSocket, kSlpTypePadp, 0xFF, EncodeFragment({kPadpAck, 0xC0, 10, {}})}), kWakeupAck);
    const std::vector<SlpPacket> read = ReadAll(kWakeup + kWakeupAck);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], wakeup);
}

TEST(SlpTest, TheReaderPassesOverNoiseAndDamagedPacketsAndFindsTheNextIntactOne) {
    std::string badSum = kWakeup;
    badSum[9] = 0x00;
    std::string badCrc = kWakeup;
    badCrc[15] ^= 0x01;
    // A header that announces 0xFFFF bytes: refused at once, never waited for.
    std::string huge = Hex("beefed030302ffff0000");
    huge[9] = static_cast<char>(HeaderSum(std::string_view(huge).substr(0, 9)));
    struct Case {
        const char* what;
        std::string bytes;
        size_t refused;
    };
    const Case cases[] = {
        {"noise before", Hex("00ffbeef0102") + kWakeup, 0},
        {"a header whose sum is wrong", badSum + kWakeup, 1},
        {"a body whose CRC is wrong", badCrc + kWakeup, 1},
        {"a header announcing 64 KiB", huge + kWakeup, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SlpReader reader;
        const std::vector<SlpPacket> packets = ReadAll(c.bytes, &reader);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(EncodeSlp(packets[0]), kWakeup);
        EXPECT_EQ(reader.Refused(), c.refused);
        EXPECT_EQ(reader.Pending(), 0u);
        EXPECT_EQ(reader.NoiseSinceLastPacket(), 0u);
    }
    // Byte by byte, with the signature cut between feeds, the same packets come out.
    SlpReader reader;
    std::vector<SlpPacket> packets;
    for (char c : Hex("be") + kWakeup + kWakeupAck) {
        reader.Feed(std::string_view(&c, 1));
        while (std::optional<SlpPacket> p = reader.Next()) packets.push_back(*p);
    }
    EXPECT_EQ(packets.size(), 2u);
    // Noise alone is counted and not kept.
    reader.Feed(std::string(5000, '\x07'));
    EXPECT_FALSE(reader.Next());
    EXPECT_EQ(reader.NoiseSinceLastPacket(), 5000u);
    EXPECT_EQ(reader.Pending(), 0u);
}

TEST(PadpTest, FragmentsTakeTheShortFormUpTo64KiBAndTheLongFormBeyond) {
    struct Case {
        size_t size;
        size_t fragments;
        bool longForm;
    };
    for (const Case& c : {Case{1, 1, false}, Case{1024, 1, false}, Case{1025, 2, false}, Case{65535, 64, false},
                          Case{66000, 65, true}}) {
        SCOPED_TRACE(c.size);
        std::string message(c.size, 'm');
        for (size_t i = 0; i < c.size; ++i) message[i] = static_cast<char>(i * 7);
        const std::vector<PadpFragment> fragments = SplitMessage(message);
        ASSERT_EQ(fragments.size(), c.fragments);
        std::string joined;
        for (size_t i = 0; i < fragments.size(); ++i) {
            const PadpFragment& f = fragments[i];
            EXPECT_EQ(f.flags & kPadpFirst, i == 0 ? kPadpFirst : 0);
            EXPECT_EQ(f.flags & kPadpLast, i + 1 == fragments.size() ? kPadpLast : 0);
            EXPECT_EQ(f.flags & kPadpLongForm, c.longForm ? kPadpLongForm : 0);
            EXPECT_EQ(f.sizeOrOffset, i == 0 ? c.size : joined.size()) << "whole size first, offsets after";
            const std::string body = EncodeFragment(f);
            EXPECT_EQ(body.size(), f.data.size() + (c.longForm ? 6 : 4));
            EXPECT_EQ(DecodeFragment(body), f);
            joined += f.data;
        }
        EXPECT_EQ(joined, message);
    }
    EXPECT_EQ(EncodeFragment({kPadpData, kPadpFirst | kPadpLast, 3, "abc"}), Hex("01c00003616263"));
    EXPECT_EQ(EncodeFragment({kPadpData, kPadpFirst | kPadpLongForm, 70000, "x"}), Hex("01900001117078"));
    EXPECT_FALSE(DecodeFragment(Hex("01c000")));
    EXPECT_FALSE(DecodeFragment(Hex("01d00000")));
    EXPECT_FALSE(DecodeFragment(Hex("01c00401") + std::string(1025, 'x'))) << "more data than a fragment holds";
}

namespace {

// Two engines on an in-memory line with a clock the test moves. drop decides, packet by packet,
// what the line loses (from: 'd' desktop, 'h' handheld; n counts that side's packets from 1).
struct Line {
    PadpTiming timing{100, 3};
    PadpEngine desktop{timing}, handheld{timing};
    Millis now = 0;
    std::function<bool(char from, size_t n, const SlpPacket&)> drop = [](char, size_t, const SlpPacket&) { return false; };
    size_t sent[2] = {0, 0};

    void Carry(PadpEngine& from, PadpEngine& to, char side) {
        for (const SlpPacket& packet : ReadAll(from.TakeOutput()))
            if (!drop(side, ++sent[side == 'h'], packet)) to.Receive(EncodeSlp(packet), now);
    }
    // Moves packets both ways until nothing moves, then lets time pass, until done() or the clock
    // reaches limit.
    void Run(const std::function<bool()>& done, Millis limit = 10000) {
        while (!done() && now < limit) {
            Carry(desktop, handheld, 'd');
            Carry(handheld, desktop, 'h');
            if (done()) break;
            now += 10;
            desktop.Advance(now);
            handheld.Advance(now);
        }
    }
};

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31) ^ (i >> 8));
    return s;
}

}  // namespace

TEST(PadpTest, AMessageArrivesWholeAndOnceWhateverTheLineLoses) {
    struct Case {
        const char* what;
        size_t size;
        std::function<bool(char, size_t, const SlpPacket&)> drop;
        size_t resent;
    };
    const Case cases[] = {
        {"nothing lost, one fragment", 200, [](char, size_t, const SlpPacket&) { return false; }, 0},
        {"nothing lost, 66000 bytes in the long form", 66000, [](char, size_t, const SlpPacket&) { return false; }, 0},
        {"the second fragment lost once", 3000, [](char from, size_t n, const SlpPacket&) { return from == 'd' && n == 2; }, 1},
        {"the last fragment's acknowledgement lost: the repeat is acknowledged, not taken twice", 3000,
         [](char from, size_t n, const SlpPacket&) { return from == 'h' && n == 3; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Line line;
        line.drop = c.drop;
        const std::string message = Pattern(c.size);
        ASSERT_TRUE(line.desktop.Send(message, 7, line.now));
        EXPECT_FALSE(line.desktop.Send("more", 8, line.now)) << "one message at a time";
        line.Run([&] { return !line.desktop.Sending(); });
        ASSERT_FALSE(line.desktop.Failed()) << line.desktop.Failure();
        const std::optional<PadpMessage> got = line.handheld.TakeMessage();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->transactionId, 7);
        EXPECT_TRUE(got->data == message);
        EXPECT_FALSE(line.handheld.TakeMessage()) << "taken once";
        EXPECT_EQ(line.desktop.Count().resent, c.resent);
    }
}

TEST(PadpTest, AFragmentNeverAcknowledgedIsSentRetriesTimesMoreThenTheLinkFails) {
    Line line;
    line.drop = [](char from, size_t, const SlpPacket&) { return from == 'h'; };
    ASSERT_TRUE(line.desktop.Send("request", 1, line.now));
    line.Run([&] { return line.desktop.Failed(); });
    EXPECT_TRUE(line.desktop.Failed());
    EXPECT_EQ(line.desktop.Count().packetsOut, 4u) << "the first send and 3 retries";
    EXPECT_EQ(line.now, 400) << "each waits 100 ms for its acknowledgement";
    EXPECT_FALSE(line.desktop.Send("again", 2, line.now)) << "a failed engine sends nothing more";
}

TEST(PadpTest, TheAnswersFirstFragmentStandsInForALostLastAcknowledgement) {
    Line line;
    // The handheld's acknowledgement of the request is lost; its answer arrives first.
    line.drop = [](char from, size_t n, const SlpPacket&) { return from == 'h' && n == 1; };
    ASSERT_TRUE(line.desktop.Send("request", 9, line.now));
    line.Carry(line.desktop, line.handheld, 'd');
    ASSERT_TRUE(line.handheld.TakeMessage());
    ASSERT_TRUE(line.handheld.Send("answer", 9, line.now));
    line.Carry(line.handheld, line.desktop, 'h');
    EXPECT_FALSE(line.desktop.Sending());
    line.Run([&] { return !line.handheld.Sending(); });
    ASSERT_TRUE(line.desktop.HasMessage());
    EXPECT_EQ(line.desktop.TakeMessage()->data, "answer");
    EXPECT_EQ(line.desktop.Count().resent, 0u);
}

TEST(PadpTest, KeepAlivesAndAbortsFromTheOtherEnd) {
    Line line;
    line.now = 50;
    line.handheld.Tickle(3);
    line.Carry(line.handheld, line.desktop, 'h');
    EXPECT_EQ(line.desktop.LastHeard(), 50) << "a keep-alive is a sign of life";
    EXPECT_EQ(line.desktop.Count().tickles, 1u);
    EXPECT_EQ(line.desktop.TakeOutput(), "") << "and is not acknowledged";
    EXPECT_FALSE(line.desktop.HasMessage());

    line.handheld.Abort(3, "leaving");
    EXPECT_TRUE(line.handheld.Failed());
    line.Carry(line.handheld, line.desktop, 'h');
    EXPECT_TRUE(line.desktop.Failed());
    EXPECT_EQ(line.desktop.Failure(), "the other end broke off the connection");
}

TEST(PadpTest, FragmentsOutOfPlaceOrOverTheLimitsAreNotTaken) {
    const auto packet = [](uint8_t xid, const PadpFragment& f) {
        return EncodeSlp({kDlpSocket, kDlpSocket, kSlpTypePadp, xid, EncodeFragment(f)});
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::string acknowledgement;  // what the receiver sends back ("" nothing)
    };
    const Case cases[] = {
        {"a message announced over the limit, sent twice: refused with the memory flag both times",
         packet(1, {kPadpData, kPadpFirst | kPadpLongForm, 0x7FFFFFFF, "x"}) +
             packet(1, {kPadpData, kPadpFirst | kPadpLongForm, 0x7FFFFFFF, "x"}),
         packet(1, {kPadpAck, kPadpFirst | kPadpLongForm | kPadpMemoryError, 0x7FFFFFFF, {}}) +
             packet(1, {kPadpAck, kPadpFirst | kPadpLongForm | kPadpMemoryError, 0x7FFFFFFF, {}})},
        {"a continuation without a first fragment", packet(1, {kPadpData, kPadpLast, 4, "tail"}), ""},
        {"a continuation at the wrong offset",
         packet(1, {kPadpData, kPadpFirst, 8, "abcd"}) + packet(1, {kPadpData, kPadpLast, 5, "efgh"}),
         packet(1, {kPadpAck, kPadpFirst, 8, {}})},
        {"a last fragment that leaves the message short",
         packet(1, {kPadpData, kPadpFirst, 9, "abcd"}) + packet(1, {kPadpData, kPadpLast, 4, "efgh"}),
         packet(1, {kPadpAck, kPadpFirst, 9, {}})},
        {"another socket's packet",
         EncodeSlp({0, 0, kSlpTypeSystem, 1, EncodeFragment({kPadpData, kPadpFirst | kPadpLast, 1, "x"})}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PadpEngine engine;
        engine.Receive(c.bytes, 0);
        EXPECT_FALSE(engine.HasMessage());
        EXPECT_EQ(engine.TakeOutput(), c.acknowledgement);
    }
    // More whole messages than anyone asked for end the link.
    PadpEngine engine;
    for (uint8_t i = 1; i <= kMaxQueuedMessages + 1; ++i) engine.Receive(packet(i, {kPadpData, kPadpFirst | kPadpLast, 1, "x"}), 0);
    EXPECT_TRUE(engine.Failed());
}

TEST(CmpTest, PacketsAndTheRateBothEndsSupport) {
    EXPECT_EQ(EncodeCmp({kCmpInit, kCmpChangeRate, 1, 1, 115200}), Hex("0280010100000001c200"));
    EXPECT_EQ(DecodeCmp(Hex("0100010100000000e100")), (CmpPacket{kCmpWakeup, 0, 1, 1, 57600}));
    EXPECT_FALSE(DecodeCmp(Hex("0100010100000000e1"))) << "short";
    EXPECT_FALSE(DecodeCmp(Hex("0400010100000000e100"))) << "an unknown type";

    struct Case {
        uint32_t desktop, handheld, agreed;
        uint8_t flags;
    };
    for (const Case& c : {Case{115200, 115200, 115200, kCmpChangeRate}, Case{115200, 19200, 19200, kCmpChangeRate},
                          Case{57600, 115200, 57600, kCmpChangeRate}, Case{115200, 9600, 9600, 0},
                          Case{115200, 230400, 115200, kCmpChangeRate}, Case{115200, 50000, 38400, kCmpChangeRate},
                          Case{115200, 0, 9600, 0}}) {
        SCOPED_TRACE(std::to_string(c.desktop) + " / " + std::to_string(c.handheld));
        const CmpPacket init = AnswerWakeup({kCmpWakeup, 0, 1, 1, c.handheld}, c.desktop);
        EXPECT_EQ(init.type, kCmpInit);
        EXPECT_EQ(init.rate, c.agreed);
        EXPECT_EQ(init.flags, c.flags);
        EXPECT_EQ(RateAfterInit(init, std::max<uint32_t>(c.handheld, kInitialRate)), c.agreed);
    }
    EXPECT_EQ(AnswerWakeup({kCmpWakeup, 0, 2, 0, 115200}, 115200), (CmpPacket{kCmpAbort, kCmpAbortVersion, 1, 1, 9600}))
        << "another major version is refused";
    // Without the change flag the rate stays 9600, whatever else is set.
    EXPECT_EQ(RateAfterInit({kCmpInit, kCmpLongPackets, 1, 1, 9600}, 19200), 9600u);
    EXPECT_EQ(RateAfterInit({kCmpInit, kCmpChangeRate, 1, 1, 115200}, 19200), std::nullopt) << "above the handheld's fastest";
    EXPECT_EQ(RateAfterInit({kCmpInit, kCmpChangeRate, 1, 1, 12345}, 115200), std::nullopt) << "no rate of the link";
}

TEST(CmpTest, TheFirstBytesTellTheSerialLinkFromTheNetworksFraming) {
    const std::string netHello = Hex("0101000000169001");
    struct Case {
        const char* what;
        std::string bytes;
        LineFraming framing;
    };
    const Case cases[] = {
        {"a wake-up", kWakeup, LineFraming::Serial},
        {"a wake-up after line noise", Hex("0000ff") + kWakeup, LineFraming::Serial},
        {"the network's hello", netHello, LineFraming::Network},
        {"its first bytes only", netHello.substr(0, 4), LineFraming::Undecided},
        {"nothing yet", "", LineFraming::Undecided},
        {"4 KiB of neither", std::string(kMaxUndecidedBytes, '\x55'), LineFraming::Neither},
    };
    for (const Case& c : cases) EXPECT_EQ(DetectFraming(c.bytes), c.framing) << c.what;
}
