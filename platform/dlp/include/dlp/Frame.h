// The packet frame of a network HotSync and the opening exchange that precedes the first request.
// Pure code over bytes: the socket, its time limits and its errors live elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dlp {

inline constexpr uint16_t kNetSyncPort = 14238;   // the desktop listens here
inline constexpr uint16_t kWakeUpPort = 14237;    // UDP; a handheld may announce itself there first

// Every packet: type (1 byte, always 1), transaction id (1 byte), payload length (4 bytes,
// big-endian), then the payload.
inline constexpr size_t kFrameHeaderSize = 6;
inline constexpr uint8_t kFrameType = 1;
// The largest payload accepted: a record of 64 KiB with its argument wrappers fits. A header that
// announces more is refused before anything is allocated.
inline constexpr uint32_t kMaxFramePayload = 0x10000 + 1024;

struct Frame {
    uint8_t transactionId = 0;
    std::string payload;
    bool operator==(const Frame&) const = default;
};

// The header and payload of one packet. The payload must not exceed kMaxFramePayload.
std::string EncodeFrame(uint8_t transactionId, std::string_view payload);

enum class FrameError { None, BadType, TooLong };
const char* FrameErrorText(FrameError error);

// Reads a stream of packets as its bytes arrive, in pieces of any size.
class FrameReader {
public:
    // Adds received bytes. Once an error is found, further bytes are ignored.
    void Feed(std::string_view bytes);
    // The next whole packet, or nullopt when more bytes are needed or the stream is refused
    // (Error() tells which). A refused stream stays refused: nothing after a bad header can be framed.
    std::optional<Frame> Next();
    FrameError Error() const { return error_; }
    // Bytes received and not yet returned in a packet.
    size_t Pending() const { return buffer_.size(); }
    // How many more bytes the packet under way needs (at least 1 while nothing is complete).
    size_t Wanted() const;

private:
    std::string buffer_;
    FrameError error_ = FrameError::None;
};

// ---- The opening exchange ----
// A handheld opens with a hello (command byte 0x90, 22 bytes); the desktop answers 0x12 (50
// bytes); the handheld answers 0x92 (50 bytes); the desktop sends 0x13 (46 bytes) and the handheld
// acknowledges it with 0x93 (8 bytes). Then the desktop sends its first request. The packets carry
// a command byte, an argument count and a fixed block that neither side needs to read; each side
// checks only the command byte and that the length is one the exchange uses.
inline constexpr uint8_t kHandheldHello = 0x90;
inline constexpr uint8_t kDesktopHello = 0x12;
inline constexpr uint8_t kHandheldHelloReply = 0x92;
inline constexpr uint8_t kDesktopReady = 0x13;
inline constexpr uint8_t kHandheldReady = 0x93;

std::string OpeningPacket(uint8_t command);  // one of the five above; "" for any other byte
// Whether payload is the opening packet with that command byte and its length.
bool IsOpeningPacket(std::string_view payload, uint8_t command);

}  // namespace dlp
