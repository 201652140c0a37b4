// Protobuf wire bytes written by hand, so that a test or a seed can make any
// payload, well-formed or not: varints, length-delimited fields, numbers.
#pragma once

#include <cstdint>
#include <string>

namespace vxtest::wire {

inline std::string varint(std::uint64_t v) {
    std::string out;
    do {
        std::uint8_t b = v & 0x7F;
        v >>= 7;
        out += static_cast<char>(v ? b | 0x80 : b);
    } while (v);
    return out;
}

// Field `number` as length-delimited bytes (wire type 2).
inline std::string field(std::uint32_t number, const std::string& body) {
    return varint(number << 3 | 2) + varint(body.size()) + body;
}

// Field `n` as a varint (wire type 0).
inline std::string number(std::uint32_t n, std::uint64_t v) { return varint(n << 3) + varint(v); }

}  // namespace vxtest::wire
