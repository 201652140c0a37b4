// The token that lets a page write: random, printed at start-up, and
// compared in constant time so that the time of a refusal tells nothing of
// how much of a guess was right.
#pragma once

#include <string>
#include <string_view>

namespace vxhost {

// 32 hex digits from the kernel's random source (128 bits).
std::string makeWebToken();
// True when `given` is `token`; the time taken depends on their lengths only.
bool tokenMatches(std::string_view given, std::string_view token);

}  // namespace vxhost
