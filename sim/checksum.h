// The two line checksums of the simulated meters, written independently of the drivers.
#pragma once

#include <cstdint>

#include "bytes.h"

namespace vxsim {

// Modbus RTU CRC-16: initial value FFFFh, reflected polynomial A001h. The frame carries
// the low byte first.
std::uint16_t crc16Modbus(ByteView bytes);

// Appends the CRC of `frame` to it, low byte first.
void appendCrc16(Bytes& frame);

// True when the last two bytes of `frame` are the CRC of the bytes before them.
bool crc16Matches(ByteView frame);

// The ASCII meter frame's checksum character over `bytes` (the count, station, command and
// data characters): S = sum of (byte - 34) as a 16-bit unsigned number, character
// (S mod 92) + 34.
char asciiChecksum(ByteView bytes);

}  // namespace vxsim
