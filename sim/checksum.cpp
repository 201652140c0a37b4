/*
 * Computes both frame checks; appendCrc16 and crc16Matches share crc16Modbus, so a non-empty frame
 * completed by the first passes the second.
 */
#include "checksum.h"

namespace vxsim {

std::uint16_t crc16Modbus(ByteView bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

void appendCrc16(Bytes& frame) {
    std::uint16_t crc = crc16Modbus(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool crc16Matches(ByteView frame) {
    if (frame.size() < 3) return false;
    std::uint16_t crc = crc16Modbus(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

char asciiChecksum(ByteView bytes) {
    std::uint16_t sum = 0;
    // A byte below 34 wraps the 16-bit sum: a single 32 gives 65534, 65534 mod 92 is 30, and the
    // character is 64.
    for (std::uint8_t b : bytes) sum = static_cast<std::uint16_t>(sum + (b - 34));
    return static_cast<char>(sum % 92 + 34);
}

}  // namespace vxsim
