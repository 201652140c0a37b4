// Byte strings and their hex text, shared by every simulator piece.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vxsim {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// "01 03 00 0A" style text of some bytes.
std::string toHex(ByteView bytes);

// Reads hex byte pairs separated by optional blanks ("01 03 000A" works too).
// Returns nothing when the text holds anything else or an odd digit count.
std::optional<Bytes> fromHex(std::string_view text);

// Value of one hex digit (either case), or -1.
int hexDigit(char c);

inline Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace vxsim
