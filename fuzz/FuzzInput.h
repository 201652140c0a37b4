// The fuzzer's input as a stream of little-endian numbers and length-prefixed
// byte strings, read from the front.  Reading past the end gives zeros and empty
// strings, so every input, however short, is a complete run.  The writer builds
// the same stream for the seed corpora.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vxfuzz {

using Bytes = std::vector<uint8_t>;

class InputReader {
public:
    explicit InputReader(std::span<const uint8_t> data) : data_(data) {}

    bool Empty() const { return pos_ >= data_.size(); }

    uint8_t U8() { return pos_ < data_.size() ? data_[pos_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | static_cast<uint32_t>(U16()) << 16; }
    int16_t I16() { return static_cast<int16_t>(U16()); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    double F64() {
        uint64_t bits = static_cast<uint64_t>(U32()) | static_cast<uint64_t>(U32()) << 32;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // A byte string of up to 255 bytes (one length byte) or, with the long form,
    // up to 65535 (two length bytes); cut where the input ends.
    Bytes Blob(bool longForm = false) {
        size_t n = longForm ? U16() : U8();
        size_t have = data_.size() - (pos_ < data_.size() ? pos_ : data_.size());
        if (n > have) n = have;
        Bytes out(data_.begin() + static_cast<ptrdiff_t>(pos_), data_.begin() + static_cast<ptrdiff_t>(pos_ + n));
        pos_ += n;
        return out;
    }
    // A text: the blob up to its first zero byte.
    std::string Text() {
        Bytes b = Blob();
        std::string s(b.begin(), b.end());
        return s.substr(0, s.find('\0'));
    }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

class InputWriter {
public:
    InputWriter& U8(uint8_t v) {
        out_.push_back(v);
        return *this;
    }
    InputWriter& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
    InputWriter& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
    InputWriter& F64(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof d);
        return U32(static_cast<uint32_t>(bits)).U32(static_cast<uint32_t>(bits >> 32));
    }
    InputWriter& Blob(std::span<const uint8_t> bytes, bool longForm = false) {
        size_t n = bytes.size();
        if (longForm)
            U16(static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n));
        else
            U8(static_cast<uint8_t>(n > 0xFF ? 0xFF : n));
        out_.insert(out_.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(longForm ? (n > 0xFFFF ? 0xFFFF : n)
                                                                                                 : (n > 0xFF ? 0xFF : n)));
        return *this;
    }
    InputWriter& Text(std::string_view text) {
        return Blob(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    const Bytes& Data() const { return out_; }

private:
    Bytes out_;
};

}  // namespace vxfuzz
