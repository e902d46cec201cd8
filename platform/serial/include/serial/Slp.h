// The serial link's packets: a ten-byte header (the signature BE EF ED, destination and source
// sockets, type, body size, transaction id, and an 8-bit sum of the nine bytes before it), the
// body, and a CRC-16 over header and body. The link guarantees nothing: a damaged packet is
// dropped, and the layer above resends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace serial {

inline constexpr uint8_t kSignature[3] = {0xBE, 0xEF, 0xED};
inline constexpr size_t kSlpHeaderSize = 10;
inline constexpr size_t kSlpFooterSize = 2;

// Socket of the Desktop Link Protocol on both ends.
inline constexpr uint8_t kDlpSocket = 3;
// Packet types: the system's debugger and console, packet assembly, loop-back tests.
inline constexpr uint8_t kSlpTypeSystem = 0;
inline constexpr uint8_t kSlpTypePadp = 2;
inline constexpr uint8_t kSlpTypeLoopback = 3;

// The largest body read from the line: one assembly fragment (1024 bytes) with its longest header,
// and room for a system packet of the same size. A header that announces more is taken for noise.
inline constexpr size_t kMaxSlpBody = 1024 + 64;

struct SlpPacket {
    uint8_t destination = kDlpSocket;
    uint8_t source = kDlpSocket;
    uint8_t type = kSlpTypePadp;
    uint8_t transactionId = 0;
    std::string body;
    bool operator==(const SlpPacket&) const = default;
};

// CRC-16 with the polynomial x^16 + x^12 + x^5 + 1, starting from 0, most significant bit first.
uint16_t Crc16(std::string_view bytes, uint16_t crc = 0);
// The 8-bit sum the header carries.
uint8_t HeaderSum(std::string_view firstNineBytes);

// The whole packet on the line. The body must not exceed kMaxSlpBody.
std::string EncodeSlp(const SlpPacket& packet);

// Reads packets out of the bytes of a line, in pieces of any size. Bytes before a signature, a
// header whose sum or size is wrong, and a packet whose CRC is wrong are passed over (counted), and
// the search for the next signature goes on after the first byte of what was refused.
class SlpReader {
public:
    void Feed(std::string_view bytes);
    // The next whole, intact packet; nullopt when more bytes are needed.
    std::optional<SlpPacket> Next();

    // Bytes passed over since the last intact packet, and packets refused in all.
    size_t NoiseSinceLastPacket() const { return noise_; }
    size_t Refused() const { return refused_; }
    size_t Pending() const { return buffer_.size(); }

private:
    void Drop(size_t count, bool refusedPacket);
    std::string buffer_;
    size_t noise_ = 0;
    size_t refused_ = 0;
};

}  // namespace serial
