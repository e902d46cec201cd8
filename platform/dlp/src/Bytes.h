// Big-endian reading and writing over a byte buffer. A read past the end yields zeros and marks
// the reader failed, so a decoder checks Ok() once at the end instead of after every field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dlp {

class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
    uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
    std::string_view Bytes(size_t n) {
        if (n > Left()) {
            failed_ = true;
            position_ = bytes_.size();
            return {};
        }
        std::string_view out = bytes_.substr(position_, n);
        position_ += n;
        return out;
    }
    std::string_view Rest() { return Bytes(Left()); }
    void Skip(size_t n) { Bytes(n); }
    size_t Left() const { return bytes_.size() - position_; }
    bool Ok() const { return !failed_; }
    bool AtEnd() const { return !failed_ && position_ == bytes_.size(); }
    void Fail() { failed_ = true; }

private:
    uint32_t Take(size_t n) {
        std::string_view b = Bytes(n);
        uint32_t value = 0;
        for (char c : b) value = (value << 8) | static_cast<uint8_t>(c);
        return value;
    }
    std::string_view bytes_;
    size_t position_ = 0;
    bool failed_ = false;
};

class ByteWriter {
public:
    void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void U16(uint16_t v) { U8(static_cast<uint8_t>(v >> 8)); U8(static_cast<uint8_t>(v)); }
    void U32(uint32_t v) { U16(static_cast<uint16_t>(v >> 16)); U16(static_cast<uint16_t>(v)); }
    void Bytes(std::string_view b) { out_.append(b); }
    void Zeros(size_t n) { out_.append(n, '\0'); }
    std::string Take() { return std::move(out_); }

private:
    std::string out_;
};

}  // namespace dlp
