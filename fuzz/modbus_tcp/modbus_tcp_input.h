// The input layout of the Modbus TCP request path's fuzz target (FuzzInput.h
// numbers), shared by the target and its seed maker:
//   header  u8 flags (1: word order low_first, 2: unit 1's line lost, 4: unit 2
//           serves points, 8: with stale_after 5);
//           u8 idle_timeout, u8 frame_timeout, u8 write_timeout (1 + b % 8 s each)
//   ops     until the input ends (at most kMaxOps): u8 op (Op, modulo its count),
//           then its arguments
#pragma once

#include <cstdint>

namespace vxfuzz::modbus_tcp {

enum class Op : std::uint8_t {
    Send,       // blob: bytes the client sends, then the server reads
    Poll,       // u8 method (% 3), u8 result (even: ok, odd: time-out), u8 count (% 8),
                // each change u16 cell (% 48) and u32 bits: a poll of unit 1's port
                // (and of unit 2's points, the k-th change giving point k)
    Advance,    // u16 ms on the clock, then the time-outs and the write's deadline
    WriteDone,  // u8 (even: done, odd: failed): the write on its way ends
    Line,       // u8 (even: open, odd: lost): unit 1's line (and unit 2's)
    Count
};
constexpr int kMaxOps = 128;

// The units served: unit 1's registers 0 .. 9 take writes, unit 255's none;
// unit 2 (flag 4) serves points, some writable.
constexpr std::uint8_t kUnitWrites = 1;
constexpr std::uint8_t kUnitOther = 255;
constexpr std::uint8_t kUnitPoints = 2;

}  // namespace vxfuzz::modbus_tcp
