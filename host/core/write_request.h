// The one parser of a write request's texts and JSON values and the one
// validator against the plug-in that serves the port (the rules are those
// of face/write.h), for every face: the command line, the web view, MQTT,
// Modbus TCP and what comes next.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vx_protocol.h"
#include "write.h"

namespace vxhost {

struct PortConfig;
class Plugin;

// What the validator needs to know of the port a write goes to: the plug-in's
// title, the port's protocol option text, and the plug-in's own rules of its
// writes' addresses and bits (ProtocolGetWriteRules; none: addresses as
// written, bits 0 or 1).
struct WriteTarget {
    std::string title = {};
    std::string option = {};
    VxGetWriteRulesFn rules = nullptr;
    bool operator==(const WriteTarget&) const = default;
};
WriteTarget writeTarget(const PortConfig& port, const Plugin& plugin);

// Checks every field and the request against the target; throws WriteRefused.
WriteRequest parseWrite(WriteOperation operation, const WriteTexts& texts, const WriteTarget& target);

JsonWrite parseWriteJson(std::string_view text, const WriteTarget& target);

// "0x0010": the address as the plug-ins print it, at least four hex digits.
std::string hexAddress(unsigned address);

// For a command's help (user documentation of the plug-ins that come with
// vxhost): which of them read the address of this kind of write as decimal
// digits; empty when none.
std::string decimalAddressNote(WriteOperation operation);

}  // namespace vxhost
