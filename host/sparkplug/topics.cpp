#include "topics.h"

#include <array>
#include <vector>

#include "metric.h"

namespace vxhost::sparkplug {
namespace {

struct TypeRow {
    MessageType type;
    std::string_view name;
    bool device;
};

constexpr std::array kTypes {
    TypeRow {MessageType::NBIRTH, "NBIRTH", false}, TypeRow {MessageType::NDEATH, "NDEATH", false},
    TypeRow {MessageType::NDATA, "NDATA", false},   TypeRow {MessageType::NCMD, "NCMD", false},
    TypeRow {MessageType::DBIRTH, "DBIRTH", true},  TypeRow {MessageType::DDEATH, "DDEATH", true},
    TypeRow {MessageType::DDATA, "DDATA", true},    TypeRow {MessageType::DCMD, "DCMD", true},
};
static_assert(kTypes.size() == static_cast<std::size_t>(MessageType::DCMD) + 1);

std::vector<std::string_view> levels(std::string_view topic) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        std::size_t slash = topic.find('/', start);
        out.push_back(topic.substr(start, slash - start));
        if (slash == std::string_view::npos || out.size() > 5) return out;
        start = slash + 1;
    }
}

}  // namespace

std::string_view messageTypeName(MessageType type) { return kTypes[static_cast<std::size_t>(type)].name; }

std::string nodeTopic(std::string_view group, MessageType type, std::string_view node) {
    std::string t(kNamespace);
    t.append("/").append(group).append("/").append(messageTypeName(type)).append("/").append(node);
    return t;
}

std::string deviceTopic(std::string_view group, MessageType type, std::string_view node, std::string_view device) {
    return nodeTopic(group, type, node).append("/").append(device);
}

std::string stateTopic(std::string_view hostId) { return std::string(kNamespace).append("/STATE/").append(hostId); }

std::string idFault(std::string_view id) {
    if (id.empty()) return "must not be empty";
    if (id.find_first_of("+#/") != std::string_view::npos) return "must not hold '+', '#' or '/'";
    if (!validText(id)) return "must be UTF-8 text";
    return {};
}

std::optional<Topic> parseTopic(std::string_view topic) {
    auto parts = levels(topic);
    if (parts.size() < 3 || parts[0] != kNamespace) return std::nullopt;
    Topic t;
    if (parts[1] == "STATE") {
        if (parts.size() != 3 || !idFault(parts[2]).empty()) return std::nullopt;
        t.state = true;
        t.hostId = parts[2];
        return t;
    }
    if (parts.size() < 4 || parts.size() > 5) return std::nullopt;
    for (std::string_view p : parts)
        if (p.empty()) return std::nullopt;
    for (const TypeRow& row : kTypes) {
        if (row.name != parts[2]) continue;
        if (row.device != (parts.size() == 5)) return std::nullopt;
        t.type = row.type;
        t.group = parts[1];
        t.node = parts[3];
        if (row.device) t.device = parts[4];
        return t;
    }
    return std::nullopt;
}

}  // namespace vxhost::sparkplug
