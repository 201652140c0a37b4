// What every station behind the GMPC-II master builds its answers from: the
// 8-bit sum, big-endian words and IEEE singles, the steady measurements, the
// command/data body with an inner sum, the acknowledgements and the 21-byte
// error report.
#pragma once

#include <cstdint>
#include <cstring>

#include "bytes.h"

namespace vxsim::gmpc2 {

constexpr std::uint8_t kAck = 0xA0;
constexpr std::uint8_t kNak = 0xA1;

inline std::uint8_t sum8(ByteView bytes) {
    unsigned s = 0;
    for (std::uint8_t b : bytes) s += b;
    return static_cast<std::uint8_t>(s);
}

inline void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

inline void put32(Bytes& b, std::uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

inline void putFloat(Bytes& b, float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    put32(b, u);
}

// Measurements: steady, plausible and exact in a float.
// A master whose values change every answer (--changing) adds the answers it gave.
inline float measure(std::uint8_t station, unsigned group, unsigned i, unsigned step = 0) {
    return 200.0f + 10.0f * static_cast<float>(group) + static_cast<float>(i) + 0.25f * static_cast<float>(station) +
           static_cast<float>(step);
}

// Command and data with the inner sum over them appended.
inline Bytes withInner(Bytes body) {
    body.push_back(sum8(body));
    return body;
}

// A frame of the link around command and data (the sum appended).
Bytes frame(std::uint8_t station, const Bytes& body);

// The nine-byte positive acknowledgement of a command, and the negative one
// with the device's error number.
inline Bytes ack(std::uint8_t station, std::uint8_t command) { return frame(station, {kAck, command, 0, 0}); }
inline Bytes nak(std::uint8_t station, std::uint8_t number) { return frame(station, {kNak, number, 0, 0}); }

// The 21-byte device error report: six pairs AAh 55h, the error ID and the
// 16-bit code (high byte first), a spare byte.
inline Bytes errorReport(std::uint8_t station, std::uint8_t id, std::uint16_t code) {
    Bytes b(16, 0);
    for (std::size_t k = 0; k < 12; k += 2) b[k] = 0xAA, b[k + 1] = 0x55;  // bytes 4 to 15
    b[12] = id;
    b[13] = static_cast<std::uint8_t>(code >> 8);
    b[14] = static_cast<std::uint8_t>(code);
    return frame(station, b);
}

}  // namespace vxsim::gmpc2
