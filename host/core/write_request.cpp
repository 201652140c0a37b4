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

// What parsing JSON text found beside the value.
struct ParseFaults {
    std::string duplicate;   // a key given twice in one object
    std::string outOfRange;  // a number too large for a double, in the write's words
};

// The number of an out-of-range fault as the parser quotes it ("... parsing '1e400'"),
// shortened when it is long.
std::string quotedNumber(std::string_view what) {
    auto first = what.find('\'');
    auto last = what.rfind('\'');
    if (first == std::string_view::npos || last <= first) return "a number";
    std::string_view number = what.substr(first + 1, last - first - 1);
    if (number.size() <= 32) return std::string(number);
    return std::string(number.substr(0, 24)) + "... (" + std::to_string(number.size()) + " characters)";
}

// Parses JSON text; what is wrong beyond its form goes to `faults` (the
// value is then discarded for a number out of range).
Json parseWithFaults(std::string_view text, ParseFaults& faults) {
    std::vector<std::set<std::string>> open;
    std::string field;  // the write's field being parsed: the last key of the outermost object
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: open.emplace_back(); break;
            case Json::parse_event_t::object_end:
                if (!open.empty()) open.pop_back();
                break;
            case Json::parse_event_t::key:
                if (depth == 1) field = parsed.get<std::string>();
                if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && faults.duplicate.empty())
                    faults.duplicate = parsed.get<std::string>();
                break;
            default: break;
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), callback, true);
    } catch (const Json::out_of_range& e) {
        // 406: a number beyond what a double holds (1e400); the parse ends there.
        if (e.id == 406)
            faults.outOfRange = (field.empty() ? std::string("the number ") : field + " ") + quotedNumber(e.what()) +
                                " is out of range (beyond a double's 1.8e308)";
    } catch (const Json::exception&) {
    }
    return Json(Json::value_t::discarded);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// From the '"' at `at`, the position after its closing '"'; npos when there is none.
std::size_t endOfText(std::string_view text, std::size_t at) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == '"') return i + 1;
    }
    return std::string_view::npos;
}

// The position after the JSON value that starts at `at`; npos when it does not end.
std::size_t endOfValue(std::string_view text, std::size_t at) {
    if (at >= text.size()) return std::string_view::npos;
    char c = text[at];
    if (c == '"') return endOfText(text, at);
    if (c == '{' || c == '[') {
        int depth = 0;
        for (std::size_t i = at; i < text.size(); ++i) {
            char d = text[i];
            if (d == '"') {
                i = endOfText(text, i);
                if (i == std::string_view::npos) return i;
                --i;
            } else if (d == '{' || d == '[') {
                ++depth;
            } else if ((d == '}' || d == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return std::string_view::npos;
    }
    std::size_t i = at;
    while (i < text.size() && !isBlank(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
    return i > at ? i : std::string_view::npos;
}

// The text of the member `name` of the JSON object in `text`, as it stands
// there (a number keeps its digits: 123456789012345678901234567890 stays so);
// nullopt when the object has none or `text` is no object.
std::optional<std::string_view> memberText(std::string_view text, std::string_view name) {
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && isBlank(text[i])) ++i;
    };
    if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;  // a byte order mark, as the parser takes it
    skipBlanks();
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    ++i;
    while (true) {
        skipBlanks();
        if (i >= text.size() || text[i] != '"') return std::nullopt;
        std::size_t keyEnd = endOfText(text, i);
        if (keyEnd == std::string_view::npos) return std::nullopt;
        std::string_view key = text.substr(i, keyEnd - i);
        i = keyEnd;
        skipBlanks();
        if (i >= text.size() || text[i] != ':') return std::nullopt;
        ++i;
        skipBlanks();
        std::size_t valueEnd = endOfValue(text, i);
        if (valueEnd == std::string_view::npos) return std::nullopt;
        bool match = key.find('\\') == std::string_view::npos ? key.substr(1, key.size() - 2) == name : [&] {
            Json k = Json::parse(key, nullptr, false);
            return k.is_string() && k.get_ref<const std::string&>() == name;
        }();
        if (match) return text.substr(i, valueEnd - i);
        i = valueEnd;
        skipBlanks();
        if (i >= text.size() || text[i] != ',') return std::nullopt;
        ++i;
    }
}

// The "id" as JSON text, as it was sent; "null" when there is none that is
// JSON by itself.
std::string idText(std::string_view text) {
    std::optional<std::string_view> id = memberText(text, "id");
    if (!id || Json::parse(*id, nullptr, false).is_discarded()) return "null";
    return std::string(*id);
}

}  // namespace

WriteTarget writeTarget(const PortConfig& port, const Plugin& plugin) {
    WriteTarget t;
    t.title = plugin.title();
    t.option = protocolOption(port);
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
    ParseFaults faults;
    Json record = parseWithFaults(text, faults);
    if (!faults.outOfRange.empty()) {
        w.id = idText(text);
        w.error = faults.outOfRange;
        return w;
    }
    if (record.is_discarded() || !record.is_object()) {
        w.error = "the write is not a JSON object";
        return w;
    }
    w.id = idText(text);
    if (!faults.duplicate.empty()) {
        w.error = "the key \"" + faults.duplicate + "\" is given twice";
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
