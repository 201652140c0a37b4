#include "write_request.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "config.h"
#include "loader.h"
#include "vx_protocol.h"

namespace vxhost {
namespace {

constexpr std::string_view kWholeForm = " (decimal, or hex after 0x)";
constexpr std::string_view kNumberForm = " (decimal with '.' as the point, or hex after 0x)";

// Block types by name, as the plug-ins name them, with the bytes of one
// element; the other numbers are handed over with their data as given.
struct BlockTypeRow {
    std::string_view name;
    unsigned char type;
    std::size_t width;
};
constexpr std::array kBlockTypes {
    BlockTypeRow {"byte", VX_BLOCK_BYTE, 1},   BlockTypeRow {"ushort", VX_BLOCK_USHORT, 2},
    BlockTypeRow {"uint", VX_BLOCK_UINT, 4},   BlockTypeRow {"ulong", VX_BLOCK_ULONG, 4},
    BlockTypeRow {"float", VX_BLOCK_FLOAT, 4}, BlockTypeRow {"double", VX_BLOCK_DOUBLE, 8},
    BlockTypeRow {"string", VX_BLOCK_STRING, 1},
};

int operationOf(WriteOperation op) {
    switch (op) {
        case WriteOperation::Bit: return VX_WRITE_BIT;
        case WriteOperation::Word: return VX_WRITE_WORD;
        case WriteOperation::Block: return VX_WRITE_BLOCK;
    }
    return VX_WRITE_WORD;
}

// How the target's plug-in takes the write; a plug-in that does not say takes
// the address as written and a bit as off or on.
VxWriteRules rulesOf(const WriteTarget& target, WriteOperation op, const std::string& kind, unsigned address) {
    VxWriteRules rules {0, address, 0};
    if (target.rules) target.rules(target.option.c_str(), operationOf(op), kind.c_str(), address, &rules);
    return rules;
}

std::optional<unsigned long long> wholeNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    unsigned long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (ec != std::errc {} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

unsigned long long whole(const std::string& text, std::string_view what, unsigned long long max) {
    auto v = wholeNumber(text);
    if (!v || *v > max)
        throw WriteRefused(std::string(what) + " '" + text + "' is not a number between 0 and " + std::to_string(max) +
                           std::string(kWholeForm));
    return *v;
}

double number(const std::string& text) {
    if (auto v = wholeNumber(text); v && text.size() > 2 && (text[1] == 'x' || text[1] == 'X'))
        return static_cast<double>(*v);
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars takes no '+', no blanks and no "0x"; it takes inf and nan.
    if (text.empty() || ec != std::errc {} || end != text.data() + text.size())
        throw WriteRefused("value '" + text + "' is not a number" + std::string(kNumberForm));
    if (!std::isfinite(v)) throw WriteRefused("value '" + text + "' is not a finite number");
    return v;
}

unsigned short bitValue(const std::string& text, const WriteTarget& target, const VxWriteRules& rules) {
    if (rules.bitLevel) {
        auto v = wholeNumber(text);
        if (!v || *v > 0xFFFF)
            throw WriteRefused("value '" + text + "' is not a level between 0 and 65535" + std::string(kWholeForm) +
                               ": " + target.title + " sends a bit write's value to the device as it is");
        return static_cast<unsigned short>(*v);
    }
    auto v = wholeNumber(text);
    if (!v || *v > 1) throw WriteRefused("value '" + text + "' is not 0 or 1 (a bit: 0 off, 1 on)");
    return static_cast<unsigned short>(*v);
}

std::vector<std::uint8_t> hexData(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == ':' || c == '\t') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw WriteRefused("data '" + text + "' is not hexadecimal");
        digits += c;
    }
    if (digits.empty()) throw WriteRefused("data is empty");
    if (digits.size() % 2) throw WriteRefused("data '" + text + "' has an odd number of hex digits");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

const BlockTypeRow* blockTypeRow(unsigned char type) {
    for (const auto& row : kBlockTypes)
        if (row.type == type) return &row;
    return nullptr;
}

unsigned char blockType(const std::string& text) {
    for (const auto& row : kBlockTypes)
        if (row.name == text) return row.type;
    auto v = wholeNumber(text);
    if (!v || *v > 255) {
        std::string names;
        for (const auto& row : kBlockTypes) names += (names.empty() ? "" : ", ") + std::string(row.name);
        throw WriteRefused("block type '" + text + "' is not a name (" + names + ") or a number between 0 and 255" +
                           std::string(kWholeForm));
    }
    return static_cast<unsigned char>(*v);
}

// The block size: the one given, or the number of elements the data hold;
// the data must be exactly that many elements of the type.
short blockSize(const std::vector<std::uint8_t>& data, const std::optional<std::string>& sizeText, unsigned char type,
                const std::string& typeText) {
    std::optional<short> given;
    if (sizeText) given = static_cast<short>(whole(*sizeText, "size", 32767));
    const BlockTypeRow* row = blockTypeRow(type);
    if (!row) return given ? *given : static_cast<short>(std::min<std::size_t>(data.size(), 32767));
    std::size_t width = row->width;
    if (!given) {
        if (data.size() % width != 0)
            throw WriteRefused("data has " + std::to_string(data.size()) + " byte(s), not a whole number of " + typeText +
                               " elements (" + std::to_string(width) + " bytes each)");
        if (data.size() / width > 32767) throw WriteRefused("data holds more than 32767 elements");
        return static_cast<short>(data.size() / width);
    }
    if (data.size() != static_cast<std::size_t>(*given) * width)
        throw WriteRefused("data has " + std::to_string(data.size()) + " byte(s); size " + std::to_string(*given) +
                           " of type " + typeText + " needs " + std::to_string(static_cast<std::size_t>(*given) * width));
    return *given;
}

const std::string& needed(const std::optional<std::string>& text, std::string_view what) {
    if (!text) throw WriteRefused("the write has no " + std::string(what));
    return *text;
}

// The address as the plug-in will read it, and a warning where a letter
// among its hex digits ends that reading.
void checkAddress(WriteRequest& r, const WriteTarget& target) {
    VxWriteRules rules = rulesOf(target, r.operation, r.kind, r.address);
    if (!rules.decimalAddress) return;
    r.addressRead = rules.addressRead;
    std::string hex = hexAddress(r.address).substr(2);
    auto letter = std::find_if(hex.begin(), hex.end(), [](char c) { return c >= 'A' && c <= 'F'; });
    if (letter == hex.end()) return;
    r.warning = target.title + " reads a write's address as decimal digits: address " + std::to_string(r.address) +
                " (" + hexAddress(r.address) + ") stops at the letter " + std::string(1, *letter) + " and is read as " +
                std::to_string(*r.addressRead);
    // The decimal number meant, written in hex digits, when it is one.
    if (r.address <= 99999999u) {
        char meant[16];
        std::snprintf(meant, sizeof meant, "0x%04u", r.address);
        r.warning += "; for " + std::to_string(r.address) + " give the address " + meant;
    }
}

// JSON values as the texts of the command line, so that the same rules hold.
using Json = nlohmann::json;

std::optional<std::string> fieldText(const Json& record, const char* name, bool bit = false) {
    auto it = record.find(name);
    if (it == record.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (bit && it->is_boolean()) return std::string(it->get<bool>() ? "1" : "0");
    if (it->is_number()) return it->dump();
    throw WriteRefused(std::string(name) + " must be a number or a text");
}

std::optional<std::string> textOnly(const Json& record, const char* name) {
    auto it = record.find(name);
    if (it == record.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw WriteRefused(std::string(name) + " must be a text");
    return it->get<std::string>();
}

struct FormRow {
    std::string_view name;
    WriteOperation operation;
};
constexpr std::array kForms {
    FormRow {"bit", WriteOperation::Bit},
    FormRow {"word", WriteOperation::Word},
    FormRow {"block", WriteOperation::Block},
};

WriteRequest requestOf(const Json& record, const WriteTarget& target) {
    std::optional<std::string> form = textOnly(record, "write");
    auto row = std::find_if(kForms.begin(), kForms.end(), [&](const FormRow& f) { return form && f.name == *form; });
    if (row == kForms.end())
        throw WriteRefused("write must be \"bit\", \"word\" or \"block\"" + (form ? ", not \"" + *form + "\"" : std::string()));
    bool bit = row->operation == WriteOperation::Bit;
    WriteTexts t;
    t.station = fieldText(record, "station");
    t.address = fieldText(record, "address");
    t.value = fieldText(record, "value", bit);
    t.data = textOnly(record, "data");
    t.size = fieldText(record, "size");
    t.type = fieldText(record, "type");
    t.kind = textOnly(record, "kind");
    t.mode = fieldText(record, "mode");
    t.trailing = textOnly(record, "trailing");
    return parseWrite(row->operation, t, target);
}

// The deepest nesting of arrays and objects in JSON text (texts in quotes
// skipped), counted without parsing it: nothing is built of a write too deep.
int nestingDepth(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    bool inText = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inText) {
            if (c == '\\') ++i;
            else if (c == '"') inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

// Parses JSON text; a key given twice in one object is named in `duplicate`.
Json parseRefusingDuplicates(std::string_view text, std::string& duplicate) {
    std::vector<std::set<std::string>> open;
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: open.emplace_back(); break;
            case Json::parse_event_t::object_end:
                if (!open.empty()) open.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && duplicate.empty())
                    duplicate = parsed.get<std::string>();
                break;
            default: break;
        }
        return true;
    };
    return Json::parse(text.begin(), text.end(), callback, false);
}

}  // namespace

WriteTarget writeTarget(const PortConfig& port, const Plugin& plugin) {
    WriteTarget t;
    t.title = plugin.title();
    // The last setting of the key is the one the port keeps.
    for (const auto& [key, value] : port.members)
        if (key == VX_KEY_SCAN_PROTOCOL_OPTION) t.option = value;
    t.rules = plugin.api().ProtocolGetWriteRules;
    return t;
}

WriteRequest parseWrite(WriteOperation operation, const WriteTexts& t, const WriteTarget& target) {
    WriteRequest r;
    r.operation = operation;
    r.station = static_cast<int>(whole(needed(t.station, "station"), "station", 65535));
    r.address = static_cast<unsigned>(whole(needed(t.address, "address"), "address", 0xFFFFFFFFull));
    switch (operation) {
        case WriteOperation::Bit:
            r.value = bitValue(needed(t.value, "value"), target,
                               rulesOf(target, operation, t.kind.value_or(""), r.address));
            break;
        case WriteOperation::Word: r.value = number(needed(t.value, "value")); break;
        case WriteOperation::Block: {
            r.data = hexData(needed(t.data, "data"));
            std::string typeText = t.type.value_or("byte");
            r.blockType = blockType(typeText);
            r.size = blockSize(r.data, t.size, r.blockType, typeText);
            break;
        }
    }
    r.kind = t.kind.value_or("");
    if (t.mode) r.mode = static_cast<unsigned short>(whole(*t.mode, "mode", 0xFFFF));
    r.trailing = t.trailing.value_or("");
    checkAddress(r, target);
    return r;
}

JsonWrite parseWriteJson(std::string_view text, const WriteTarget& target) {
    JsonWrite w;
    if (nestingDepth(text) > kMaxWriteDepth) {
        w.error = "the write nests deeper than " + std::to_string(kMaxWriteDepth) + " levels";
        return w;
    }
    std::string duplicate;
    Json record = parseRefusingDuplicates(text, duplicate);
    if (record.is_discarded() || !record.is_object()) {
        w.error = "the write is not a JSON object";
        return w;
    }
    if (auto id = record.find("id"); id != record.end()) w.id = id->dump(-1, ' ', false, Json::error_handler_t::replace);
    if (!duplicate.empty()) {
        w.error = "the key \"" + duplicate + "\" is given twice";
        return w;
    }
    try {
        w.request = requestOf(record, target);
    } catch (const WriteRefused& e) {
        w.error = e.what();
    }
    return w;
}

std::string hexAddress(unsigned address) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", address);
    return buf;
}

// The help's note (user documentation of the plug-ins that come with vxhost,
// not a rule the host applies: each plug-in states its own rules).
struct DecimalAddressHelp {
    WriteOperation operation;
    std::string_view plugins;
};
constexpr std::array kDecimalAddressHelp {
    DecimalAddressHelp {WriteOperation::Bit, "SATEC RPT091 (Modbus form); SATEC RPT091 SETUP and CLEAR (ASCII form); JC-2302"},
    DecimalAddressHelp {WriteOperation::Word, "SATEC RPT091 (Modbus form); SATEC RPT091 SETUP and CLEAR (ASCII form); "
                                              "JC-2302; GMPC-II IMC2, WDC3000 and DPR"},
};

std::string decimalAddressNote(WriteOperation operation) {
    auto row = std::find_if(kDecimalAddressHelp.begin(), kDecimalAddressHelp.end(),
                            [&](const DecimalAddressHelp& h) { return h.operation == operation; });
    if (row == kDecimalAddressHelp.end()) return {};
    std::string plugins(row->plugins);
    return "These plug-ins read the address's hex digits as a decimal number (0x0010 is 10, 0x001A is 1): " + plugins +
           ". Give the decimal number meant in hex digits: 0x0255 for 255.";
}

}  // namespace vxhost
