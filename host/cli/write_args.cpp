#include "write_args.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string_view>

#include "commands.h"
#include "vx_protocol.h"

namespace vxhost {
namespace {

// Block types of a block write by name, as the plug-ins name them.
struct BlockTypeRow {
    std::string_view name;
    unsigned char type;
};
constexpr std::array kBlockTypes {
    BlockTypeRow {"byte", VX_BLOCK_BYTE},   BlockTypeRow {"ushort", VX_BLOCK_USHORT}, BlockTypeRow {"uint", VX_BLOCK_UINT},
    BlockTypeRow {"ulong", VX_BLOCK_ULONG}, BlockTypeRow {"float", VX_BLOCK_FLOAT},   BlockTypeRow {"double", VX_BLOCK_DOUBLE},
    BlockTypeRow {"string", VX_BLOCK_STRING},
};

}  // namespace

unsigned long parseUnsigned(const std::string& text, const char* what, unsigned long max) {
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-' || v > max)
        throw UsageError(std::string(what) + " '" + text + "' is not a number between 0 and " + std::to_string(max));
    return v;
}

double parseDouble(const std::string& text, const char* what) {
    // The C locale's form: '.' as the decimal separator whatever the user's locale.
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double v = 0;
    in >> v;
    if (text.empty() || in.fail() || !in.eof()) throw UsageError(std::string(what) + " '" + text + "' is not a number");
    return v;
}

std::vector<std::uint8_t> parseHexData(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == ':' || c == '\t') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw UsageError("data '" + text + "' is not hexadecimal");
        digits += c;
    }
    if (digits.size() % 2) throw UsageError("data '" + text + "' has an odd number of hex digits");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

unsigned char parseBlockType(const std::string& text) {
    for (const auto& row : kBlockTypes)
        if (row.name == text) return row.type;
    return static_cast<unsigned char>(parseUnsigned(text, "block type", 255));
}

}  // namespace vxhost
