// The Sparkplug topic namespace:
//   spBv1.0/<group_id>/<NBIRTH|NDEATH|NDATA|NCMD>/<edge_node_id>
//   spBv1.0/<group_id>/<DBIRTH|DDEATH|DDATA|DCMD>/<edge_node_id>/<device_id>
//   spBv1.0/STATE/<host_id>   (a host application's JSON state)
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vxhost::sparkplug {

inline constexpr std::string_view kNamespace = "spBv1.0";

enum class MessageType { NBIRTH, NDEATH, NDATA, NCMD, DBIRTH, DDEATH, DDATA, DCMD };
std::string_view messageTypeName(MessageType type);

std::string nodeTopic(std::string_view group, MessageType type, std::string_view node);
std::string deviceTopic(std::string_view group, MessageType type, std::string_view node, std::string_view device);
std::string stateTopic(std::string_view hostId);

// Why a group, edge node, device or host id cannot be one ("must not be
// empty", "must not hold '+', '#' or '/'", "must be UTF-8 text"); empty when it can.
std::string idFault(std::string_view id);

// A topic of the namespace taken apart; nullopt for any other topic.
struct Topic {
    bool state = false;  // spBv1.0/STATE/<hostId>
    std::string hostId;
    MessageType type = MessageType::NCMD;
    std::string group, node, device;  // device: empty for node messages
};
std::optional<Topic> parseTopic(std::string_view topic);

}  // namespace vxhost::sparkplug
