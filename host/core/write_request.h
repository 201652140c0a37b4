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

#include "write.h"

namespace vxhost {

struct PortConfig;

// What the validator needs to know of the port a write goes to.
struct WriteTarget {
    std::string title;      // the plug-in's title
    bool formFlag = false;  // sScanProtocolOption's first field reads as 1
    bool operator==(const WriteTarget&) const = default;
};
WriteTarget writeTarget(const PortConfig& port, std::string_view pluginTitle);

// Checks every field and the request against the target; throws WriteRefused.
WriteRequest parseWrite(WriteOperation operation, const WriteTexts& texts, const WriteTarget& target);

JsonWrite parseWriteJson(std::string_view text, const WriteTarget& target);

// "0x0010": the address as the plug-ins print it, at least four hex digits.
std::string hexAddress(unsigned address);
// The address's hex digits ("%04X") read as a decimal number, up to the first
// letter: 0x0010 gives 10, 0x001A gives 1, 0x000A gives 0.
unsigned decimalReading(unsigned address);

// For a command's help: which plug-ins read the address of this kind of write
// as decimal digits; empty when none.
std::string decimalAddressNote(WriteOperation operation);

}  // namespace vxhost
