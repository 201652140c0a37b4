// A write as every face takes it: the request, checked by the rules of the
// port's plug-in (WriteChecker: the one parser and validator of the host
// behind it), so that a rule holds on every face and a refusal reads the
// same on each.  What becomes of a request submitted to its port is run.h's.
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

namespace vxhost {

enum class WriteOperation { Bit, Word, Block };

// A request that breaks a rule; what() is the reason, the same on every face.
class WriteRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

// The rules of one port's plug-in (PortHandle::writes()), or of none.
class WriteChecker {
public:
    virtual ~WriteChecker() = default;
    // Checks every field and the request; throws WriteRefused.
    virtual WriteRequest check(WriteOperation operation, const WriteTexts& texts) const = 0;
    // A JSON write object, checked; never throws.
    virtual JsonWrite checkJson(std::string_view text) const = 0;
};

}  // namespace vxhost
