// The packet frame and the opening exchange of a network HotSync.
#include "dlp/Frame.h"

#include "Bytes.h"

namespace dlp {

std::string EncodeFrame(uint8_t transactionId, std::string_view payload) {
    ByteWriter out;
    out.U8(kFrameType);
    out.U8(transactionId);
    out.U32(static_cast<uint32_t>(payload.size()));
    out.Bytes(payload);
    return out.Take();
}

const char* FrameErrorText(FrameError error) {
    switch (error) {
    case FrameError::None: return "no error";
    case FrameError::BadType: return "a packet of an unknown type";
    case FrameError::TooLong: return "a packet longer than any request or answer";
    }
    return "unknown error";
}

void FrameReader::Feed(std::string_view bytes) {
    if (error_ == FrameError::None) buffer_.append(bytes);
}

size_t FrameReader::Wanted() const {
    if (buffer_.size() < kFrameHeaderSize) return kFrameHeaderSize - buffer_.size();
    ByteReader header(std::string_view(buffer_).substr(2, 4));
    const size_t total = kFrameHeaderSize + header.U32();
    return total > buffer_.size() ? total - buffer_.size() : 0;
}

std::optional<Frame> FrameReader::Next() {
    if (error_ != FrameError::None || buffer_.size() < kFrameHeaderSize) return std::nullopt;
    ByteReader header(buffer_);
    const uint8_t type = header.U8();
    const uint8_t transactionId = header.U8();
    const uint32_t length = header.U32();
    if (type != kFrameType) {
        error_ = FrameError::BadType;
        buffer_.clear();
        return std::nullopt;
    }
    if (length > kMaxFramePayload) {
        error_ = FrameError::TooLong;
        buffer_.clear();
        return std::nullopt;
    }
    if (buffer_.size() < kFrameHeaderSize + length) return std::nullopt;
    Frame frame{transactionId, buffer_.substr(kFrameHeaderSize, length)};
    buffer_.erase(0, kFrameHeaderSize + length);
    return frame;
}

namespace {

struct OpeningShape {
    uint8_t command;
    size_t size;
};
constexpr OpeningShape kOpenings[] = {
    {kHandheldHello, 22}, {kDesktopHello, 50}, {kHandheldHelloReply, 50}, {kDesktopReady, 46}, {kHandheldReady, 8}};

const OpeningShape* FindOpening(uint8_t command) {
    for (const OpeningShape& shape : kOpenings)
        if (shape.command == command) return &shape;
    return nullptr;
}

}  // namespace

std::string OpeningPacket(uint8_t command) {
    const OpeningShape* shape = FindOpening(command);
    if (shape == nullptr) return {};
    // Command, the number of blocks, six zero bytes, then one block (a 16-bit id 0x20 and a 32-bit
    // length) filling the rest; the block's bytes are this system's own and mean nothing to the
    // peer. The handheld's acknowledgement has no block.
    ByteWriter out;
    out.U8(command);
    if (command == kHandheldReady) {
        out.Zeros(7);
        return out.Take();
    }
    out.U8(1);
    out.Zeros(6);
    out.U16(0x20);
    const size_t block = shape->size - 14;
    out.U32(static_cast<uint32_t>(block));
    if (command == kHandheldHello) {
        out.U8(1);  // the hello's version byte
        out.Zeros(block - 1);
    } else {
        out.U32(0xFFFFFFFF);
        out.Zeros(block - 4);
    }
    return out.Take();
}

bool IsOpeningPacket(std::string_view payload, uint8_t command) {
    const OpeningShape* shape = FindOpening(command);
    return shape != nullptr && payload.size() == shape->size && static_cast<uint8_t>(payload[0]) == command;
}

}  // namespace dlp
