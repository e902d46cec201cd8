// Connection management packets, the rate choice, and telling the two framings apart.
#include "serial/Cmp.h"

#include "serial/Slp.h"

namespace serial {
namespace {

constexpr uint32_t kRates[] = {9600, 19200, 38400, 57600, 115200};

}  // namespace

std::string EncodeCmp(const CmpPacket& packet) {
    std::string out;
    out.push_back(static_cast<char>(packet.type));
    out.push_back(static_cast<char>(packet.flags));
    out.push_back(static_cast<char>(packet.major));
    out.push_back(static_cast<char>(packet.minor));
    out.append(2, '\0');
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(packet.rate >> shift));
    return out;
}

std::optional<CmpPacket> DecodeCmp(std::string_view bytes) {
    if (bytes.size() != kCmpSize) return std::nullopt;
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    CmpPacket packet{byte(0), byte(1), byte(2), byte(3), 0};
    if (packet.type < kCmpWakeup || packet.type > kCmpAbort) return std::nullopt;
    for (size_t i = 6; i < 10; ++i) packet.rate = (packet.rate << 8) | byte(i);
    return packet;
}

bool IsSupportedRate(uint32_t rate) {
    for (uint32_t r : kRates)
        if (r == rate) return true;
    return false;
}

uint32_t FastestCommonRate(uint32_t desktopLimit, uint32_t handheldLimit) {
    uint32_t best = kInitialRate;
    for (uint32_t r : kRates)
        if (r <= desktopLimit && r <= handheldLimit) best = r;
    return best;
}

CmpPacket AnswerWakeup(const CmpPacket& wakeup, uint32_t desktopLimit) {
    CmpPacket answer;
    if (wakeup.major != kCmpMajorVersion) {
        answer.type = kCmpAbort;
        answer.flags = kCmpAbortVersion;
        return answer;
    }
    answer.type = kCmpInit;
    answer.rate = FastestCommonRate(desktopLimit, wakeup.rate);
    if (answer.rate != kInitialRate) answer.flags = kCmpChangeRate;
    return answer;
}

std::optional<uint32_t> RateAfterInit(const CmpPacket& init, uint32_t handheldLimit) {
    if (!(init.flags & kCmpChangeRate)) return kInitialRate;
    if (!IsSupportedRate(init.rate) || init.rate > handheldLimit) return std::nullopt;
    return init.rate;
}

LineFraming DetectFraming(std::string_view firstBytes) {
    const std::string_view signature(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
    if (firstBytes.find(signature) != std::string_view::npos) return LineFraming::Serial;
    // The network's first packet: type 1, a transaction id, the length 22, the hello's command byte.
    static constexpr char kHello[] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x16, static_cast<char>(0x90)};
    bool helloSoFar = true;
    for (size_t i = 0; i < firstBytes.size() && i < sizeof kHello; ++i)
        if (i != 1 && firstBytes[i] != kHello[i]) helloSoFar = false;
    if (helloSoFar && firstBytes.size() >= sizeof kHello) return LineFraming::Network;
    if (firstBytes.size() >= kMaxUndecidedBytes) return LineFraming::Neither;
    return LineFraming::Undecided;
}

}  // namespace serial
