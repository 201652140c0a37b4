// The texts of a write's arguments as the command line and the broker's write
// records give them: addresses and bit values (decimal or 0x hex), word values
// ('.' decimal point whatever the locale), block bytes in hex and block types
// by name or number.  A text that does not fit is a UsageError naming it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxhost {

unsigned long parseUnsigned(const std::string& text, const char* what, unsigned long max);
double parseDouble(const std::string& text, const char* what);
std::vector<std::uint8_t> parseHexData(const std::string& text);
unsigned char parseBlockType(const std::string& text);

}  // namespace vxhost
