// Connection management over the serial link: the handheld opens with a wake-up that names the
// fastest rate it supports (sent at 9600 bit/s with transaction id 0xFF, again and again until it
// is acknowledged); the desktop answers with an initiation that prescribes the rate both go on at,
// or with an abort. Both switch after the initiation is acknowledged. Each packet is 10 bytes: type,
// flags, major and minor version, two reserved bytes, the rate (4 bytes, big-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace serial {

inline constexpr uint8_t kCmpWakeup = 1, kCmpInit = 2, kCmpAbort = 3;
// Initiation flags: the rate changes; the handheld's receive time-out is one or two minutes;
// the desktop takes long-form fragments.
inline constexpr uint8_t kCmpChangeRate = 0x80, kCmpTimeoutOneMinute = 0x40, kCmpTimeoutTwoMinutes = 0x20,
                         kCmpLongPackets = 0x10;
// Abort flag: the versions do not match.
inline constexpr uint8_t kCmpAbortVersion = 0x80;
inline constexpr uint8_t kWakeupTransactionId = 0xFF;
inline constexpr uint32_t kInitialRate = 9600;
inline constexpr uint32_t kFastestRate = 115200;
inline constexpr size_t kCmpSize = 10;
inline constexpr uint8_t kCmpMajorVersion = 1, kCmpMinorVersion = 1;

struct CmpPacket {
    uint8_t type = kCmpWakeup;
    uint8_t flags = 0;
    uint8_t major = kCmpMajorVersion;
    uint8_t minor = kCmpMinorVersion;
    uint32_t rate = kInitialRate;
    bool operator==(const CmpPacket&) const = default;
};
std::string EncodeCmp(const CmpPacket& packet);
// nullopt unless exactly kCmpSize bytes of a wake-up, initiation or abort.
std::optional<CmpPacket> DecodeCmp(std::string_view bytes);

// The rates a serial HotSync runs at: 9600, 19200, 38400, 57600, 115200 bit/s.
bool IsSupportedRate(uint32_t rate);
// The fastest supported rate no higher than either limit (9600 at the least).
uint32_t FastestCommonRate(uint32_t desktopLimit, uint32_t handheldLimit);

// The desktop's answer to a wake-up: an initiation at the fastest rate both support, or an abort
// when the handheld speaks another major version.
CmpPacket AnswerWakeup(const CmpPacket& wakeup, uint32_t desktopLimit);
// The rate a handheld whose fastest is handheldLimit goes on at after this initiation; nullopt
// when it prescribes a rate the handheld does not support.
std::optional<uint32_t> RateAfterInit(const CmpPacket& init, uint32_t handheldLimit);

// Which framing the first bytes from a tty show: the serial link's packets, or the network's
// packets (as USB handhelds send them through the kernel's handheld serial driver), whose first
// packet is the 22-byte hello.
enum class LineFraming { Undecided, Serial, Network, Neither };
// Neither once kMaxUndecidedBytes arrived without either.
LineFraming DetectFraming(std::string_view firstBytes);
inline constexpr size_t kMaxUndecidedBytes = 4096;

}  // namespace serial
