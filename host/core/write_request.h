// A write request as every face takes it (the command line, the web view,
// MQTT and what comes next): one parser of its texts and JSON values and one
// validator against the plug-in that serves the port, so that a rule holds on
// every face and a refusal reads the same on each.
//
//   whole numbers (station, address, mode, size, a bit's value, a block type
//   by number): decimal digits, or hex digits after 0x; no sign, no blanks; a
//   leading 0 is decimal (010 is ten)
//   a word's value: a decimal number with '.' as the point whatever the
//   locale (a leading '-', a fraction, an exponent), or hex after 0x; finite
//   a bit's value: 0 or 1, or any 16-bit level where the plug-in sends a
//   bit's value to the device as it is (the plug-in says so)
//   a block's data: hex bytes (blanks, ',' and ':' between them allowed),
//   exactly `size` elements of the type when the type's width is known
//
// JSON adds numbers for the whole numbers and the value (the same rules on
// their text) and true/false for a bit; a key given twice is refused, and so
// is a number beyond what a double holds (1e400), naming its field.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vx_protocol.h"

namespace vxhost {

struct PortConfig;
class Plugin;

enum class WriteOperation { Bit, Word, Block };

// A request that breaks a rule; what() is the reason, the same on every face.
class WriteRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

struct WriteRequest {
    WriteOperation operation = WriteOperation::Word;
    int station = 0;
    unsigned address = 0;
    double value = 0;                // bit and word
    std::vector<std::uint8_t> data;  // block
    short size = 0;                  // block: elements
    unsigned char blockType = 1;     // block (VX_BLOCK_BYTE)
    std::string kind;
    unsigned short mode = 0;
    std::string trailing;
    // Where the plug-in reads the address's hex digits as a decimal number:
    // the number it reads (the plug-in says which).
    std::optional<unsigned> addressRead;
    // A hint that the plug-in will not read the address as meant; the write
    // still goes out.
    std::string warning;
};

// The fields as texts, as the command line gives them; nullopt: not given.
struct WriteTexts {
    std::optional<std::string> station;
    std::optional<std::string> address;
    std::optional<std::string> value;
    std::optional<std::string> data;
    std::optional<std::string> size;
    std::optional<std::string> type;
    std::optional<std::string> kind;
    std::optional<std::string> mode;
    std::optional<std::string> trailing;
};

// Checks every field and the request against the target; throws WriteRefused.
WriteRequest parseWrite(WriteOperation operation, const WriteTexts& texts, const WriteTarget& target);

// A JSON write object: {"write": "bit" | "word" | "block", "station", "address",
// "value", "kind", "mode", "trailing", "data", "size", "type"} and, for the
// faces that echo it, "id" (any JSON value).  Other keys are ignored.
struct JsonWrite {
    std::string id = "null";  // the "id" as JSON text, as it was sent (a number keeps its digits)
    std::optional<WriteRequest> request;
    std::string error;  // why there is no request
};
// The deepest nesting of arrays and objects a write may have (the write
// object itself is 1); a deeper one is refused before it is parsed.
inline constexpr int kMaxWriteDepth = 8;
JsonWrite parseWriteJson(std::string_view text, const WriteTarget& target);

// "0x0010": the address as the plug-ins print it, at least four hex digits.
std::string hexAddress(unsigned address);

// For a command's help (user documentation of the plug-ins that come with
// vxhost): which of them read the address of this kind of write as decimal
// digits; empty when none.
std::string decimalAddressNote(WriteOperation operation);

}  // namespace vxhost
