// The host's own text forms beside those of every face (forms.h): the ISO
// time written in place, a text of several lines indented, and the echo of
// a write.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "forms.h"
#include "write.h"

namespace vxhost {

// Room that writeIsoTime needs at its writing position.
inline constexpr std::size_t kIsoTimeRoom = 48 + 4 + 16;
// Writes the ISO 8601 time with milliseconds and offset at p (room for
// kIsoTimeRoom characters); returns the end.
char* writeIsoTime(char* p, Clock::time_point t);

// A text of several lines with every line after the first indented.
std::string indentContinuation(std::string_view text, std::string_view indent);

// A write as its echo shows it: "write-word station 1 address 16 (0x0010) value
// 5 kind "" mode 0", the address with its hex form and, where the plug-in
// reads its hex digits as a decimal number, what it reads: "address 16
// (0x0010, read as 10)".
std::string describeWrite(const WriteRequest& request);

}  // namespace vxhost
