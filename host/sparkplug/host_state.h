// The STATE message of a Sparkplug host application (spBv1.0/STATE/<host_id>,
// retained): JSON {"online": true|false, "timestamp": <UTC milliseconds>}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vxhost::sparkplug {

inline constexpr std::size_t kMaxStateBytes = 1024;

struct HostState {
    bool online = false;
    std::uint64_t timestamp = 0;
};

// The state in `payload`, or why it is not one.
std::variant<HostState, std::string> parseHostState(std::string_view payload);

// The payload of a state, as a host application publishes it.
std::string hostStatePayload(const HostState& state);

}  // namespace vxhost::sparkplug
