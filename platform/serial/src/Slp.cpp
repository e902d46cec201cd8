// Link packets: encoding, the checksum and CRC, and a reader that resynchronises on the signature.
#include "serial/Slp.h"

#include <algorithm>

namespace serial {

uint16_t Crc16(std::string_view bytes, uint16_t crc) {
    for (char c : bytes) {
        crc = static_cast<uint16_t>(crc ^ (static_cast<uint8_t>(c) << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

uint8_t HeaderSum(std::string_view firstNineBytes) {
    uint8_t sum = 0;
    for (char c : firstNineBytes) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return sum;
}

std::string EncodeSlp(const SlpPacket& packet) {
    std::string out;
    out.reserve(kSlpHeaderSize + packet.body.size() + kSlpFooterSize);
    out.append(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
    out.push_back(static_cast<char>(packet.destination));
    out.push_back(static_cast<char>(packet.source));
    out.push_back(static_cast<char>(packet.type));
    out.push_back(static_cast<char>(packet.body.size() >> 8));
    out.push_back(static_cast<char>(packet.body.size()));
    out.push_back(static_cast<char>(packet.transactionId));
    out.push_back(static_cast<char>(HeaderSum(out)));
    out += packet.body;
    const uint16_t crc = Crc16(out);
    out.push_back(static_cast<char>(crc >> 8));
    out.push_back(static_cast<char>(crc));
    return out;
}

void SlpReader::Feed(std::string_view bytes) { buffer_.append(bytes); }

void SlpReader::Drop(size_t count, bool refusedPacket) {
    buffer_.erase(0, count);
    noise_ += count;
    if (refusedPacket) ++refused_;
}

std::optional<SlpPacket> SlpReader::Next() {
    const std::string_view signature(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
    for (;;) {
        // Up to the next signature (or a part of one at the very end) everything is noise.
        size_t start = buffer_.find(signature);
        if (start == std::string::npos) {
            size_t keep = 0;
            for (size_t n = std::min(buffer_.size(), signature.size() - 1); n > 0 && keep == 0; --n)
                if (buffer_.compare(buffer_.size() - n, n, signature.substr(0, n)) == 0) keep = n;
            Drop(buffer_.size() - keep, false);
            return std::nullopt;
        }
        if (start > 0) Drop(start, false);
        if (buffer_.size() < kSlpHeaderSize) return std::nullopt;
        const auto byte = [&](size_t i) { return static_cast<uint8_t>(buffer_[i]); };
        const size_t size = (static_cast<size_t>(byte(6)) << 8) | byte(7);
        if (HeaderSum(std::string_view(buffer_).substr(0, 9)) != byte(9) || size > kMaxSlpBody) {
            Drop(1, true);
            continue;
        }
        const size_t total = kSlpHeaderSize + size + kSlpFooterSize;
        if (buffer_.size() < total) return std::nullopt;
        const uint16_t crc = static_cast<uint16_t>((byte(total - 2) << 8) | byte(total - 1));
        if (Crc16(std::string_view(buffer_).substr(0, total - kSlpFooterSize)) != crc) {
            Drop(1, true);
            continue;
        }
        SlpPacket packet{byte(3), byte(4), byte(5), byte(8), buffer_.substr(kSlpHeaderSize, size)};
        buffer_.erase(0, total);
        noise_ = 0;
        return packet;
    }
}

}  // namespace serial
