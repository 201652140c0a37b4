#include "modbus_tcp_settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <map>
#include <stdexcept>


namespace vxhost {
namespace {

constexpr int kMaxUnit = 255;

int number(std::string_view key, std::string_view value, int min, int max) {
    return static_cast<int>(settingNumber(key, value, min, max));
}

// A holding register's number, decimal.
unsigned registerNumber(std::string_view text) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc {} || end != text.data() + text.size() || v > 65535)
        throw std::invalid_argument("register '" + std::string(text) + "' is not a number between 0 and 65535");
    return v;
}

// The words of a value, split at blanks; "..." keeps blanks in one word.
std::vector<std::string> words(std::string_view value) {
    std::vector<std::string> out;
    std::string word;
    bool quoted = false, inWord = false;
    for (char c : value) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) out.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) throw std::invalid_argument("a '\"' is not closed");
    if (inWord) out.push_back(word);
    return out;
}

// write = PORT FIRST[-LAST] station S address A [kind K] [mode M]; the
// station, address and mode by the rules of every write (write_request.h).
ModbusWriteMap parseWriteLine(const std::string& value, const WriteChecker& rules) {
    constexpr std::string_view form = "write = PORT FIRST[-LAST] station S address A [kind K] [mode M]";
    std::vector<std::string> w = words(value);
    if (w.size() < 2 || w.size() % 2 != 0) throw std::invalid_argument("give " + std::string(form));
    ModbusWriteMap m;
    m.port = w[0];
    std::string_view range = w[1];
    auto dash = range.find('-');
    m.first = registerNumber(range.substr(0, dash));
    m.last = dash == std::string::npos ? m.first : registerNumber(range.substr(dash + 1));
    if (m.last < m.first)
        throw std::invalid_argument("register range " + std::string(range) + " ends before it starts");
    WriteTexts texts;
    texts.value = "0";
    for (std::size_t i = 2; i < w.size(); i += 2) {
        const std::string& key = w[i];
        std::optional<std::string>* field = key == "station" ? &texts.station
                                            : key == "address" ? &texts.address
                                            : key == "kind"    ? &texts.kind
                                            : key == "mode"    ? &texts.mode
                                                               : nullptr;
        if (!field) throw std::invalid_argument("unknown word '" + key + "': give " + std::string(form));
        *field = w[i + 1];
    }
    if (!texts.station || !texts.address)
        throw std::invalid_argument("a write line needs station and address: " + std::string(form));
    try {
        WriteRequest r = rules.check(WriteOperation::Word, texts);
        m.station = r.station;
        m.address = r.address;
        m.kind = r.kind;
        m.mode = r.mode;
    } catch (const WriteRefused& e) {
        throw std::invalid_argument(e.what());
    }
    if (m.address + (m.last - m.first) > 0xFFFFFFFFul)
        throw std::invalid_argument("the plug-in addresses run past 4294967295");
    return m;
}

// unit = PORT ID
ModbusUnit parseUnit(const std::string& value) {
    std::vector<std::string> w = words(value);
    if (w.size() != 2) throw std::invalid_argument("give unit = PORT ID (ID 0 .. 255)");
    return ModbusUnit {w[0], number("unit", w[1], 0, kMaxUnit)};
}

WordOrder wordOrder(std::string_view v) {
    if (v == "high_first") return WordOrder::HighFirst;
    if (v == "low_first") return WordOrder::LowFirst;
    throw std::invalid_argument("value of 'word_order' must be 'high_first' or 'low_first', got '" + std::string(v) + "'");
}

// One key of the section: how its value is taken (`unit` and `write` may be
// given on many lines, each one entry).
using Entry = SectionLine;
struct KeyRow {
    std::string_view key;
    std::function<void(ModbusTcpSettings&, const Entry&, const WriteChecker&)> take;
};

const std::array kKeys {
    KeyRow {"listen", [](ModbusTcpSettings& s, const Entry& e, const WriteChecker&) { s.listen = parseListenAddress(e.value); }},
    KeyRow {"unit", [](ModbusTcpSettings& s, const Entry& e, const WriteChecker&) { s.units.push_back(parseUnit(e.value)); }},
    KeyRow {"word_order", [](ModbusTcpSettings& s, const Entry& e, const WriteChecker&) { s.wordOrder = wordOrder(e.value); }},
    KeyRow {"max_clients",
            [](ModbusTcpSettings& s, const Entry& e, const WriteChecker&) { s.maxClients = number(e.key, e.value, 1, 1024); }},
    KeyRow {"idle_timeout",
            [](ModbusTcpSettings& s, const Entry& e, const WriteChecker&) { s.idleTimeout = number(e.key, e.value, 1, 86400); }},
    KeyRow {"frame_timeout",
            [](ModbusTcpSettings& s, const Entry& e, const WriteChecker&) { s.frameTimeout = number(e.key, e.value, 1, 600); }},
    KeyRow {"write_timeout",
            [](ModbusTcpSettings& s, const Entry& e, const WriteChecker&) { s.writeTimeout = number(e.key, e.value, 1, 3600); }},
    KeyRow {"stale_after",
            [](ModbusTcpSettings& s, const Entry& e, const WriteChecker&) { s.staleAfter = number(e.key, e.value, 0, 86400); }},
    KeyRow {"write",
            [](ModbusTcpSettings& s, const Entry& e, const WriteChecker& rules) {
                s.writes.push_back(parseWriteLine(e.value, rules));
                s.writes.back().line = e.line;
            }},
};

std::string keyList() {
    std::string list;
    for (const KeyRow& row : kKeys) list += (list.empty() ? "" : ", ") + std::string(row.key);
    return list;
}

[[noreturn]] void fail(int line, const std::string& reason) { throw FaceError(line, reason); }

// The section's `unit` and `write` lines against the ports of the file; then
// every port's unit id, by default its `no`.
void checkPorts(const FaceInput& config, ModbusTcpSettings& s) {
    const int sectionLine = config.section.line;
    std::vector<ModbusUnit> given = std::move(s.units);
    std::vector<int> givenLines;
    for (const Entry& e : config.section.lines)
        if (e.key == "unit") givenLines.push_back(e.line);
    std::map<std::string, int> seen;  // port -> line of its unit
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (!config.findPort(given[i].port))
            fail(givenLines[i], "unit names port '" + given[i].port + "', which the file does not have");
        auto [it, fresh] = seen.try_emplace(given[i].port, givenLines[i]);
        if (!fresh)
            fail(givenLines[i], "port '" + given[i].port + "' already has a unit (line " + std::to_string(it->second) + ")");
    }
    std::map<int, std::string> owners;  // unit -> port
    for (const ConfiguredPort& p : config.ports) {
        auto g = std::find_if(given.begin(), given.end(), [&](const ModbusUnit& u) { return u.port == p.name; });
        int line = g != given.end() ? givenLines[static_cast<std::size_t>(g - given.begin())] : 0;
        int unit = g != given.end() ? g->unit : p.number;
        if (unit < 0 || unit > kMaxUnit)
            fail(sectionLine,
                 "port '" + p.name + "' (no " + std::to_string(p.number) +
                     ") has no Modbus unit id: its no is not 0 .. 255; give it one with 'unit = " + p.name +
                     " ID' in [modbus-tcp]");
        auto [it, fresh] = owners.try_emplace(unit, p.name);
        if (!fresh)
            fail(line ? line : sectionLine,
                 "unit " + std::to_string(unit) + " of port '" + p.name + "' is already the unit of port '" + it->second +
                     "'");
        s.units.push_back(ModbusUnit {p.name, unit});
    }
    for (std::size_t i = 0; i < s.writes.size(); ++i) {
        const ModbusWriteMap& w = s.writes[i];
        if (!config.findPort(w.port)) fail(w.line, "write names port '" + w.port + "', which the file does not have");
        for (std::size_t k = 0; k < i; ++k) {
            const ModbusWriteMap& o = s.writes[k];
            if (o.port == w.port && w.first <= o.last && o.first <= w.last)
                fail(w.line, "registers " + std::to_string(w.first) + "-" + std::to_string(w.last) + " of port '" + w.port +
                                 "' are already mapped at line " + std::to_string(o.line));
        }
    }
}

}  // namespace

int ModbusTcpSettings::unitOf(std::string_view port) const {
    for (const ModbusUnit& u : units)
        if (u.port == port) return u.unit;
    return -1;
}

std::string describeModbusTcp(const ModbusTcpSettings& s) {
    const std::string& host = s.listen.host;
    std::string text = "modbus-tcp at " + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                       std::to_string(s.listen.port) + ":";
    for (std::size_t i = 0; i < s.units.size(); ++i)
        text += (i ? ", " : " ") + s.units[i].port + " unit " + std::to_string(s.units[i].unit);
    if (s.staleAfter > 0) text += "; values served " + std::to_string(s.staleAfter) + " s after their last good poll";
    text += s.writes.empty() ? "; no writes" : "; writes:";
    for (std::size_t i = 0; i < s.writes.size(); ++i) {
        const ModbusWriteMap& w = s.writes[i];
        text += (i ? ", " : " ") + w.port + " " + std::to_string(w.first) +
                (w.last != w.first ? "-" + std::to_string(w.last) : std::string()) + " (station " +
                std::to_string(w.station) + " address " + std::to_string(w.address) + ")";
    }
    return text;
}

std::optional<ModbusTcpSettings> modbusTcpSettings(const FaceInput& input) {
    const FaceSection& section = input.section;
    if (!section.given() && !input.flag) return std::nullopt;
    refuseRepeatedKeys(section, {"unit", "write"});
    ModbusTcpSettings s;
    for (const Entry& e : section.lines) {
        auto row = std::find_if(kKeys.begin(), kKeys.end(), [&](const KeyRow& r) { return r.key == e.key; });
        if (row == kKeys.end()) fail(e.line, "unknown key '" + e.key + "' in [modbus-tcp] (keys: " + keyList() + ")");
        try {
            row->take(s, e, *input.writes);
        } catch (const std::invalid_argument& bad) {
            fail(e.line, bad.what());
        }
    }
    if (input.flag) {
        try {
            s.listen = parseListenAddress(*input.flag);
        } catch (const std::invalid_argument& bad) {
            fail(0, std::string("--modbus-tcp: ") + bad.what());
        }
    }
    checkPorts(input, s);
    return s;
}

}  // namespace vxhost
