#include "host_state.h"

#include <nlohmann/json.hpp>

namespace vxhost::sparkplug {

std::variant<HostState, std::string> parseHostState(std::string_view payload) {
    if (payload.size() > kMaxStateBytes) return "more than " + std::to_string(kMaxStateBytes) + " bytes";
    nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::string("not a JSON object");
    auto online = j.find("online");
    if (online == j.end() || !online->is_boolean()) return std::string("no boolean 'online'");
    auto timestamp = j.find("timestamp");
    if (timestamp == j.end() || !timestamp->is_number_unsigned())
        return std::string("no 'timestamp' of UTC milliseconds");
    return HostState {online->get<bool>(), timestamp->get<std::uint64_t>()};
}

std::string hostStatePayload(const HostState& state) {
    return nlohmann::json {{"online", state.online}, {"timestamp", state.timestamp}}.dump();
}

}  // namespace vxhost::sparkplug
