#include "config.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "faces.h"
#include "plugin_lookup.h"
#include "point_list.h"
#include "point_parse.h"
#include "vx_protocol.h"

namespace vxhost {
namespace {

// Keys handed to the plug-in with ProtocolSetMember, and what the host accepts
// as their value.  "scanMethod" and "nScanMethodHap" are handled apart.
enum class KeyKind { Integer, Text };

struct MemberKeyRow {
    std::string_view key;
    KeyKind kind;
    long long min;  // Integer: value range; Text: length range
    long long max;
};

constexpr std::array kMemberKeys {
    MemberKeyRow {VX_KEY_NO, KeyKind::Integer, -32768, 32767},
    MemberKeyRow {VX_KEY_MAX_TIME_OUT_READ, KeyKind::Integer, 0, INT_MAX},
    MemberKeyRow {VX_KEY_MAX_TIME_OUT_WRITE, KeyKind::Integer, 0, INT_MAX},
    MemberKeyRow {VX_KEY_TIMEOUT_MILLI_READ, KeyKind::Integer, 0, INT_MAX},
    MemberKeyRow {VX_KEY_TIMEOUT_MILLI_WRITE, KeyKind::Integer, 0, INT_MAX},
    MemberKeyRow {VX_KEY_BUF_SIZE_WORD, KeyKind::Integer, 0, kDefaultBufferSize},
    MemberKeyRow {VX_KEY_BUF_SIZE_DWORD, KeyKind::Integer, 0, kDefaultBufferSize},
    MemberKeyRow {VX_KEY_BUF_SIZE_FLOAT, KeyKind::Integer, 0, kDefaultBufferSize},
    MemberKeyRow {VX_KEY_BUF_SIZE_STRING, KeyKind::Integer, 0, kDefaultBufferSize},
    MemberKeyRow {VX_KEY_BUF_SIZE_DOUBLE, KeyKind::Integer, 0, kDefaultBufferSize},
    MemberKeyRow {VX_KEY_BUF_SIZE_INT64, KeyKind::Integer, 0, kDefaultBufferSize},
    MemberKeyRow {VX_KEY_SCAN_PROTOCOL_OPTION, KeyKind::Text, 0, 79},
    MemberKeyRow {VX_KEY_WRITE_PORT, KeyKind::Integer, INT_MIN, INT_MAX},
    MemberKeyRow {VX_KEY_TEST_DEVICE_ENABLE, KeyKind::Integer, -128, 127},
};

// Buffer-size keys and the buffer they size.
struct SizeKeyRow {
    std::string_view key;
    ValueKind kind;
};
constexpr std::array kSizeKeys {
    SizeKeyRow {VX_KEY_BUF_SIZE_WORD, ValueKind::Word},     SizeKeyRow {VX_KEY_BUF_SIZE_DWORD, ValueKind::Dword},
    SizeKeyRow {VX_KEY_BUF_SIZE_FLOAT, ValueKind::Float},   SizeKeyRow {VX_KEY_BUF_SIZE_STRING, ValueKind::String},
    SizeKeyRow {VX_KEY_BUF_SIZE_DOUBLE, ValueKind::Double}, SizeKeyRow {VX_KEY_BUF_SIZE_INT64, ValueKind::Int64},
};

// Keys of the host itself.
constexpr std::string_view kPluginKey = "plugin";
constexpr std::string_view kLineKey = "line";
constexpr std::string_view kSimulatorKey = "simulator";
constexpr std::string_view kConnectTimeoutKey = "connect_timeout";
constexpr std::string_view kPointsKey = "points";  // the point list file
constexpr std::string_view kPointKey = "point";    // one point, on each of many lines
constexpr long long kMaxConnectTimeout = 600;
constexpr std::string_view kRs485Key = "rs485";
constexpr std::string_view kRetriesKey = "retries";
constexpr long long kMaxRetries = 10;

// The RS-485 delays, in milliseconds.
struct DelayKeyRow {
    std::string_view key;
    unsigned Rs485Settings::*field;
};
constexpr std::array kRs485DelayKeys {
    DelayKeyRow {"rs485_delay_before", &Rs485Settings::delayBeforeMs},
    DelayKeyRow {"rs485_delay_after", &Rs485Settings::delayAfterMs},
};

constexpr const char* kLineUsage =
    "line must be '<device> <baud> <format>', for example '/dev/ttyS0 9600 8N1', 'tcp://HOST:PORT' or "
    "'rfc2217://HOST:PORT [<baud>] [<format>]'";

// The network lines, by the scheme that starts them.
struct LineSchemeRow {
    std::string_view prefix;
    LineKind kind;
};
constexpr std::array kLineSchemes {
    LineSchemeRow {"tcp://", LineKind::Tcp},
    LineSchemeRow {"rfc2217://", LineKind::Rfc2217},
};
constexpr std::string_view kScanMethodKey = VX_KEY_SCAN_METHOD;
constexpr std::string_view kScanCountKey = VX_KEY_SCAN_METHOD_COUNT;

// The 13 fields of a scan-method record, in order.
enum class FieldKind { Index, Integer, Text };
struct FieldRow {
    std::string_view name;
    FieldKind kind;
    long long min;  // Integer: value range; Text: length range
    long long max;
};
constexpr std::array kScanFields {
    FieldRow {"index", FieldKind::Index, 0, 0},
    FieldRow {"value type", FieldKind::Integer, 0, 5},
    FieldRow {"station name", FieldKind::Text, 0, 19},
    FieldRow {"station", FieldKind::Integer, 0, 65535},
    FieldRow {"reserved 1", FieldKind::Integer, -128, 127},
    FieldRow {"data type", FieldKind::Text, 0, 39},
    FieldRow {"read address", FieldKind::Integer, 0, 4294967295LL},
    FieldRow {"hex address flag", FieldKind::Integer, 0, 1},
    FieldRow {"buffer address", FieldKind::Integer, 0, 65535},
    FieldRow {"read size", FieldKind::Integer, 0, 65535},
    FieldRow {"extra 2", FieldKind::Integer, 0, 4294967295LL},
    FieldRow {"extra 3", FieldKind::Integer, 0, 4294967295LL},
    FieldRow {"reserved 2", FieldKind::Integer, -128, 127},
};

std::string_view trim(std::string_view s) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// A plain decimal integer with an optional sign, nothing else.
std::optional<long long> parseInteger(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc {} || end != s.data() + s.size() || v > static_cast<unsigned long long>(LLONG_MAX))
        return std::nullopt;
    return negative ? -static_cast<long long>(v) : static_cast<long long>(v);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

const MemberKeyRow* findMemberKey(std::string_view key) {
    for (const auto& row : kMemberKeys)
        if (row.key == key) return &row;
    return nullptr;
}

// The scheme row of a network line; null for a local device.  A word with
// "://" and another scheme is refused.
const LineSchemeRow* findLineScheme(const std::string& word);

std::string unknownKeyReason(std::string_view key, std::span<const FaceRow> faces) {
    std::string reason = "unknown key '" + std::string(key) + "'";
    std::array<std::string_view, 12> hostKeys {kPluginKey,     kLineKey,      kSimulatorKey,      kScanMethodKey,
                                               kScanCountKey,  kConnectTimeoutKey, kPointsKey,     kPointKey,
                                               kRs485Key,      kRs485DelayKeys[0].key, kRs485DelayKeys[1].key, kRetriesKey};
    auto suggest = [&](std::string_view known) {
        if (equalsIgnoreCase(known, key)) reason += " (keys are case-sensitive: did you mean '" + std::string(known) + "'?)";
    };
    for (const auto& row : kMemberKeys) suggest(row.key);
    for (auto known : hostKeys) suggest(known);
    for (const FaceRow& f : faces)
        if (!f.portKey.empty()) suggest(f.portKey);
    return reason;
}

// The text before an inline comment: a '#' after a blank that stands outside
// double quotes.  "#" inside a value (a station name "Meter#1") stays.
std::string_view withoutInlineComment(std::string_view line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') quoted = !quoted;
        else if (c == '#' && !quoted && i > 0 && (line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
    }
    return line;
}

class Parser {
public:
    Parser(std::string_view fileName, std::span<const FaceRow> faces, const PointFileSource& pointFiles)
        : file_(fileName), faces_(faces), pointFiles_(pointFiles) {}

    HostConfig parse(std::string_view text) {
        HostConfig config;
        config.file = file_;
        int lineNo = 0;
        while (!text.empty()) {
            ++lineNo;
            auto eol = text.find('\n');
            std::string_view raw = text.substr(0, eol);
            text = eol == std::string_view::npos ? std::string_view {} : text.substr(eol + 1);
            parseLine(config, raw, lineNo);
        }
        finishPort(config);
        if (config.ports.empty()) fail(lineNo, "no [port ...] section");
        return config;
    }

private:
    [[noreturn]] void fail(int line, const std::string& reason) const { throw ConfigError(file_, line, reason); }

    void parseLine(HostConfig& config, std::string_view raw, int lineNo) {
        std::string_view line = trim(withoutInlineComment(raw));
        if (line.empty() || line.front() == '#' || line.front() == ';') return;
        if (line.front() == '[') {
            finishPort(config);
            startPort(config, line, lineNo);
            return;
        }
        auto eq = line.find('=');
        if (eq == std::string_view::npos) fail(lineNo, "expected 'key = value' or '[port NAME]'");
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        if (key.empty()) fail(lineNo, "missing key before '='");
        if (section_) {
            addSectionEntry(*section_, key, value, lineNo);
            return;
        }
        if (!current_) fail(lineNo, "key '" + std::string(key) + "' outside a [port NAME] section");
        parseKey(*current_, key, value, lineNo);
    }

    void startPort(HostConfig& config, std::string_view line, int lineNo) {
        if (line.back() != ']') fail(lineNo, "section header must end with ']'");
        std::string_view inner = trim(line.substr(1, line.size() - 2));
        if (std::any_of(faces_.begin(), faces_.end(), [&](const FaceRow& f) { return !f.section.empty() && f.section == inner; })) {
            if (const ConfigSection* s = config.findSection(inner))
                fail(lineNo, "section [" + std::string(inner) + "] already given at line " + std::to_string(s->sourceLine));
            config.sections.push_back(ConfigSection {std::string(inner), lineNo, {}});
            section_ = &config.sections.back();
            return;
        }
        if (inner.substr(0, 4) != "port" || (inner.size() > 4 && inner[4] != ' ' && inner[4] != '\t'))
            fail(lineNo, "section must be [port NAME]");
        std::string_view name = trim(inner.substr(4));
        if (name.empty()) fail(lineNo, "port section needs a name: [port NAME]");
        for (char c : name)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
                fail(lineNo, "port name '" + std::string(name) + "' may hold only letters, digits, '_', '-' and '.'");
        if (auto it = portNames_.find(std::string(name)); it != portNames_.end())
            fail(lineNo, "port '" + std::string(name) + "' already defined at line " +
                             std::to_string(config.ports[it->second].sourceLine));
        current_.emplace();
        current_->name = std::string(name);
        current_->sourceLine = lineNo;
        seenKeys_.clear();
    }

    // The face's module reads the keys (a key given twice too).
    void addSectionEntry(ConfigSection& section, std::string_view key, std::string_view value, int lineNo) {
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        section.entries.push_back(ConfigEntry {std::string(key), std::string(value), lineNo});
    }

    void finishPort(HostConfig& config) {
        section_ = nullptr;
        if (!current_) return;
        PortConfig& port = *current_;
        if (port.plugin.empty()) fail(port.sourceLine, "port '" + port.name + "' has no 'plugin' key");
        if (port.lineLine == 0) fail(port.sourceLine, "port '" + port.name + "' has no 'line' key");
        if (port.connectTimeoutLine != 0) {
            if (!isNetworkLine(port.line))
                fail(port.connectTimeoutLine, "'connect_timeout' is for tcp:// and rfc2217:// lines only");
            port.line.connectTimeout = port.connectTimeout;
        }
        if (port.rs485.enabled && isNetworkLine(port.line))
            fail(port.rs485Line, "'rs485' is for a local tty: a terminal server drives RS-485 on its own port");
        for (std::size_t i = 0; i < kRs485DelayKeys.size(); ++i)
            if (port.rs485DelayLines[i] != 0 && !port.rs485.enabled)
                fail(port.rs485DelayLines[i], "'" + std::string(kRs485DelayKeys[i].key) + "' needs rs485 = yes");
        port.line.rs485 = port.rs485;
        if (seenKeys_.find(VX_KEY_NO) == seenKeys_.end())
            fail(port.sourceLine, "port '" + port.name + "' has no 'no' key (its port number)");
        // Each port against those before it, through maps: linear in the ports.
        const std::size_t index = config.ports.size();
        if (auto [it, fresh] = portNumbers_.try_emplace(port.number, index); !fresh) {
            const PortConfig& other = config.ports[it->second];
            fail(seenKeys_[VX_KEY_NO], "port number " + std::to_string(port.number) + " already used by port '" +
                                      other.name + "' (line " + std::to_string(other.sourceLine) + ")");
        }
        if (auto [it, fresh] = linePaths_.try_emplace(canonicalLine(port.line), index); !fresh) {
            const PortConfig& other = config.ports[it->second];
            fail(port.lineLine, "line " + port.line.device + " of port '" + port.name + "' is already the line of port '" +
                                    other.name + "' (line " + std::to_string(other.lineLine) + ")");
        }
        portNames_.emplace(port.name, index);
        for (const ScanMethodConfig& m : port.methods) {
            ValueKind kind = valueTypeBuffer(m.valueType);
            long long end = static_cast<long long>(m.bufAddress) + m.readSize;
            if (end > port.bufferSizes[kind])
                fail(m.sourceLine, "scanMethod " + std::to_string(m.index) + ": buffer addresses " +
                                       std::to_string(m.bufAddress) + " .. " + std::to_string(end - 1) +
                                       " run past the end of the " + std::string(valueKindName(kind)) + " buffer (" +
                                       std::to_string(port.bufferSizes[kind]) + " cells)");
        }
        settlePoints(port, file_, pointFiles_);
        config.ports.push_back(std::move(port));
        current_.reset();
    }

    void parseKey(PortConfig& port, std::string_view key, std::string_view value, int lineNo) {
        port.entries.emplace_back(std::string(key), std::string(value));
        if (key == kScanMethodKey) {
            parseScanMethod(port, value, lineNo);
            return;
        }
        if (key == kPointKey) {
            port.points.push_back(parsePointLine(value, file_, lineNo));
            return;
        }
        if (key == kScanCountKey)
            fail(lineNo, "'nScanMethodHap' is sent by the host itself: list the scanMethod records instead");
        auto [it, fresh] = seenKeys_.try_emplace(std::string(key), lineNo);
        if (!fresh) fail(lineNo, "key '" + std::string(key) + "' given twice (first at line " + std::to_string(it->second) + ")");
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);

        if (key == kPluginKey) {
            if (value.empty()) fail(lineNo, "empty plug-in path");
            port.plugin = std::string(value);
            port.pluginLine = lineNo;
            return;
        }
        if (key == kLineKey) {
            parseLineKey(port, value, lineNo);
            return;
        }
        if (key == kPointsKey) {
            if (value.empty()) fail(lineNo, "empty point list file name");
            port.pointsFile = std::string(value);
            port.pointsLine = lineNo;
            return;
        }
        if (key == kSimulatorKey) {
            if (value.empty()) fail(lineNo, "empty simulator command");
            port.simulator = std::string(value);
            return;
        }
        if (key == kConnectTimeoutKey) {
            parseConnectTimeout(port, value, lineNo);
            return;
        }
        // A face's key (the web view's web_writes): its module reads it.
        if (std::any_of(faces_.begin(), faces_.end(), [&](const FaceRow& f) { return !f.portKey.empty() && f.portKey == key; })) {
            port.faceEntries.push_back(ConfigEntry {std::string(key), std::string(value), lineNo});
            return;
        }
        if (key == kRs485Key) {
            port.rs485.enabled = parseYesNo(key, value, lineNo);
            port.rs485Line = lineNo;
            return;
        }
        for (std::size_t i = 0; i < kRs485DelayKeys.size(); ++i)
            if (key == kRs485DelayKeys[i].key) {
                port.rs485.*kRs485DelayKeys[i].field = static_cast<unsigned>(parseRange(key, value, 0, kMaxRs485DelayMs, lineNo));
                port.rs485DelayLines[i] = lineNo;
                return;
            }
        if (key == kRetriesKey) {
            port.retries = static_cast<int>(parseRange(key, value, 0, kMaxRetries, lineNo));
            return;
        }
        const MemberKeyRow* row = findMemberKey(key);
        if (!row) fail(lineNo, unknownKeyReason(key, faces_));
        if (row->kind == KeyKind::Integer) {
            auto v = parseInteger(value);
            if (!v) fail(lineNo, "value of '" + std::string(key) + "' must be a decimal integer, got '" + std::string(value) + "'");
            if (*v < row->min || *v > row->max)
                fail(lineNo, "value of '" + std::string(key) + "' must be between " + std::to_string(row->min) +
                                 " and " + std::to_string(row->max) + ", got " + std::to_string(*v));
            applyInteger(port, key, static_cast<int>(*v));
        } else if (static_cast<long long>(value.size()) > row->max) {
            fail(lineNo, "value of '" + std::string(key) + "' is longer than " + std::to_string(row->max) + " characters");
        }
        port.members.emplace_back(std::string(key), std::string(value));
        port.memberLines.push_back(lineNo);
    }

    bool parseYesNo(std::string_view key, std::string_view value, int lineNo) const {
        if (value != "yes" && value != "no")
            fail(lineNo, "value of '" + std::string(key) + "' must be yes or no, got '" + std::string(value) + "'");
        return value == "yes";
    }

    // A whole number of the host's own keys, min .. max.
    long long parseRange(std::string_view key, std::string_view value, long long min, long long max, int lineNo) const {
        auto v = parseInteger(value);
        if (!v || *v < min || *v > max)
            fail(lineNo, "value of '" + std::string(key) + "' must be a whole number from " + std::to_string(min) + " to " +
                             std::to_string(max) + ", got '" + std::string(value) + "'");
        return *v;
    }

    static void applyInteger(PortConfig& port, std::string_view key, int v) {
        if (key == VX_KEY_NO) port.number = v;
        if (key == VX_KEY_MAX_TIME_OUT_READ) port.readTimeout = v;
        if (key == VX_KEY_MAX_TIME_OUT_WRITE) port.writeTimeout = v;
        for (const auto& row : kSizeKeys)
            if (row.key == key) port.bufferSizes[row.kind] = v;
    }

    // line = <device> <baud> <data bits><parity><stop bits>, e.g. /dev/ttyS0 9600 8N1
    //      | tcp://HOST:PORT
    //      | rfc2217://HOST:PORT [<baud>] [<data bits><parity><stop bits>]
    void parseLineKey(PortConfig& port, std::string_view value, int lineNo) {
        std::istringstream in {std::string(value)};
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        LineSettings line;
        const LineSchemeRow* scheme = words.empty() ? nullptr : findLineScheme(words.front());
        if (!scheme) {
            if (!words.empty() && words.front().find("://") != std::string::npos)
                fail(lineNo, "line " + words.front() + ": unknown kind of line (tcp:// or rfc2217://)");
            if (words.size() != 3) fail(lineNo, kLineUsage);
            line.device = words[0];
            parseBaud(line, words[1], lineNo);
            parseFormat(line, words[2], lineNo);
        } else {
            line.kind = scheme->kind;
            line.device = words.front();
            parseAddress(line, std::string_view(words.front()).substr(scheme->prefix.size()), lineNo);
            std::size_t settings = words.size() - 1;
            if (scheme->kind == LineKind::Tcp && settings > 0)
                fail(lineNo, "a tcp:// line takes no baud rate or format: the terminal server's settings hold "
                             "(rfc2217:// sets them)");
            if (settings > 2) fail(lineNo, kLineUsage);
            line.baudGiven = line.formatGiven = false;
            for (std::size_t i = 1; i < words.size(); ++i) {
                const std::string& w = words[i];
                bool isBaud = !(w.size() == 3 && std::isalpha(static_cast<unsigned char>(w[1])));
                if (isBaud && !line.baudGiven && !line.formatGiven) {
                    parseBaud(line, w, lineNo);
                    line.baudGiven = true;
                } else if (!isBaud && !line.formatGiven) {
                    parseFormat(line, w, lineNo);
                    line.formatGiven = true;
                } else {
                    fail(lineNo, kLineUsage);
                }
            }
        }
        port.line = std::move(line);
        port.lineLine = lineNo;
    }

    void parseBaud(LineSettings& line, const std::string& baud, int lineNo) {
        auto rate = parseInteger(baud);
        if (!rate || *rate <= 0 || !isSupportedBaud(static_cast<unsigned>(*rate)))
            fail(lineNo, "unsupported baud rate '" + baud + "'");
        line.baud = static_cast<unsigned>(*rate);
    }

    void parseFormat(LineSettings& line, const std::string& framing, int lineNo) {
        if (framing.size() != 3) fail(lineNo, "line format '" + framing + "' must be like 8N1: data bits 7/8, parity N/E/O, stop bits 1/2");
        char bits = framing[0], parity = static_cast<char>(std::toupper(static_cast<unsigned char>(framing[1]))),
             stop = framing[2];
        if (bits != '7' && bits != '8') fail(lineNo, "data bits must be 7 or 8, got '" + std::string(1, bits) + "'");
        if (parity != 'N' && parity != 'E' && parity != 'O')
            fail(lineNo, "parity must be N, E or O, got '" + std::string(1, framing[1]) + "'");
        if (stop != '1' && stop != '2') fail(lineNo, "stop bits must be 1 or 2, got '" + std::string(1, stop) + "'");
        line.dataBits = bits - '0';
        line.parity = parity;
        line.stopBits = stop - '0';
    }

    // HOST:PORT, or [IPv6 address]:PORT; the name is resolved at each connect.
    void parseAddress(LineSettings& line, std::string_view address, int lineNo) {
        const std::string where = "line " + line.device + ": ";
        std::string_view host, service;
        if (!address.empty() && address.front() == '[') {
            auto close = address.find(']');
            if (close == std::string_view::npos) fail(lineNo, where + "an IPv6 address must end with ']'");
            host = address.substr(1, close - 1);
            if (close + 1 >= address.size() || address[close + 1] != ':') fail(lineNo, where + "no :PORT after the address");
            service = address.substr(close + 2);
            if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
                    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
                }))
                fail(lineNo, where + "'" + std::string(host) + "' is not an IPv6 address");
        } else {
            auto colon = address.rfind(':');
            if (colon == std::string_view::npos) fail(lineNo, where + "no :PORT after the host");
            host = address.substr(0, colon);
            service = address.substr(colon + 1);
            if (host.empty()) fail(lineNo, where + "no host before :PORT");
            if (!std::all_of(host.begin(), host.end(), [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
                }))
                fail(lineNo, where + "host '" + std::string(host) +
                                 "' may hold only letters, digits, '-', '_' and '.' (an IPv6 address goes in [ ])");
        }
        auto number = parseInteger(service);
        if (service.empty() || service.front() == '+' || service.front() == '-' || !number || *number < 1 || *number > 65535)
            fail(lineNo, where + "the TCP port must be a number from 1 to 65535, got '" + std::string(service) + "'");
        line.host = std::string(host);
        line.service = std::to_string(*number);
    }

    void parseConnectTimeout(PortConfig& port, std::string_view value, int lineNo) {
        auto v = parseInteger(value);
        if (!v || *v < 1 || *v > kMaxConnectTimeout)
            fail(lineNo, "value of 'connect_timeout' must be whole seconds from 1 to " + std::to_string(kMaxConnectTimeout) +
                             ", got '" + std::string(value) + "'");
        port.connectTimeout = std::chrono::seconds(*v);
        port.connectTimeoutLine = lineNo;
    }

    void parseScanMethod(PortConfig& port, std::string_view value, int lineNo) {
        std::vector<std::string_view> fields;
        for (std::string_view rest = value;;) {
            auto comma = rest.find(',');
            fields.push_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
        if (fields.size() != kScanFields.size())
            fail(lineNo, "scanMethod needs " + std::to_string(kScanFields.size()) + " comma-separated fields, got " +
                             std::to_string(fields.size()));
        ScanMethodConfig method;
        method.sourceLine = lineNo;
        method.record = std::string(value);
        std::array<long long, kScanFields.size()> numbers {};
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const FieldRow& row = kScanFields[i];
            // The plug-in drops leading blanks of every field and keeps the rest.
            std::string_view f = fields[i];
            while (!f.empty() && (f.front() == ' ' || f.front() == '\t')) f.remove_prefix(1);
            std::string where = "scanMethod field " + std::to_string(i + 1) + " (" + std::string(row.name) + ")";
            if (row.kind == FieldKind::Text) {
                if (static_cast<long long>(f.size()) > row.max)
                    fail(lineNo, where + " is longer than " + std::to_string(row.max) + " characters");
                (i == 2 ? method.stationName : method.dataType) = std::string(f);
                continue;
            }
            auto v = parseInteger(trim(f));
            if (!v) fail(lineNo, where + " must be a decimal integer, got '" + std::string(trim(f)) + "'");
            if (row.kind == FieldKind::Index) {
                if (*v != static_cast<long long>(port.methods.size()))
                    fail(lineNo, where + " is " + std::to_string(*v) + ", expected " + std::to_string(port.methods.size()) +
                                     ": scan methods are numbered 0, 1, 2, ... in file order");
            } else if (*v < row.min || *v > row.max) {
                fail(lineNo, where + " must be between " + std::to_string(row.min) + " and " + std::to_string(row.max) +
                                 ", got " + std::to_string(*v));
            }
            numbers[i] = *v;
        }
        method.index = static_cast<int>(numbers[0]);
        method.valueType = static_cast<int>(numbers[1]);
        method.station = static_cast<unsigned>(numbers[3]);
        method.readAddress = static_cast<unsigned long>(numbers[6]);
        method.bufAddress = static_cast<unsigned>(numbers[8]);
        method.readSize = static_cast<unsigned>(numbers[9]);
        port.methods.push_back(std::move(method));
    }

    // The device a line names, links followed as far as they exist, so that
    // two names of one device are one line; a network line by its host (in
    // any case) and TCP port.  Opens nothing.
    static std::string canonicalLine(const LineSettings& line) {
        if (isNetworkLine(line)) {
            std::string host = line.host;
            for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return "\n" + host + ":" + line.service;  // no path has a line end
        }
        const std::string& device = line.device;
        std::error_code ec;
        std::filesystem::path p = std::filesystem::weakly_canonical(device, ec);
        return (ec ? std::filesystem::path(device) : p).lexically_normal().string();
    }

    std::string file_;
    std::span<const FaceRow> faces_;
    const PointFileSource& pointFiles_;
    std::optional<PortConfig> current_;
    ConfigSection* section_ = nullptr;  // a feature section being read
    std::map<std::string, int> seenKeys_;
    // The ports so far: by name, number and canonical line, their index.
    std::unordered_map<std::string, std::size_t> portNames_;
    std::unordered_map<int, std::size_t> portNumbers_;
    std::unordered_map<std::string, std::size_t> linePaths_;
};

// The whole stream, refused past kMaxConfigSize.
std::string readLimited(std::istream& in, const std::string& name) {
    std::string text;
    char buf[8192];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxConfigSize)
            throw ConfigError(name, 0, "cannot read the configuration file: larger than " +
                                           std::to_string(kMaxConfigSize / (1024 * 1024)) + " MiB");
    }
    if (in.bad()) throw ConfigError(name, 0, std::string("cannot read the configuration file: ") + std::strerror(errno));
    return text;
}

const LineSchemeRow* findLineScheme(const std::string& word) {
    for (const LineSchemeRow& row : kLineSchemes)
        if (word.size() >= row.prefix.size() && equalsIgnoreCase(std::string_view(word).substr(0, row.prefix.size()), row.prefix))
            return &row;
    return nullptr;
}

}  // namespace

ConfigError::ConfigError(std::string file, int line, const std::string& reason)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + reason),
      file_(std::move(file)),
      line_(line),
      reason_(reason) {}

bool sameSettings(const PortConfig& a, const PortConfig& b) {
    return a.name == b.name && a.entries == b.entries && a.pluginPath == b.pluginPath && a.points == b.points;
}

const PortConfig* HostConfig::findPort(std::string_view name) const {
    for (const PortConfig& p : ports)
        if (p.name == name) return &p;
    return nullptr;
}

std::string protocolOption(const PortConfig& port) {
    std::string option;
    for (const auto& [key, value] : port.members)
        if (key == VX_KEY_SCAN_PROTOCOL_OPTION) option = value;
    return option;
}

ValueKind valueTypeBuffer(int valueType) {
    // The buffer each value type names, by its number.
    static constexpr std::array kBuffers {ValueKind::Word,   ValueKind::Float,  ValueKind::Dword,
                                          ValueKind::String, ValueKind::Double, ValueKind::Int64};
    return kBuffers.at(static_cast<std::size_t>(valueType));
}

const ConfigSection* HostConfig::findSection(std::string_view name) const {
    for (const ConfigSection& s : sections)
        if (s.name == name) return &s;
    return nullptr;
}

const ConfigEntry* ConfigSection::find(std::string_view key) const {
    for (const ConfigEntry& e : entries)
        if (e.key == key) return &e;
    return nullptr;
}

HostConfig parseConfig(std::string_view text, std::string_view fileName, std::span<const FaceRow> faces,
                       const PointFileSource& pointFiles) {
    return Parser(fileName, faces, pointFiles).parse(text);
}

HostConfig parseConfig(std::string_view text, std::string_view fileName, const PointFileSource& pointFiles) {
    return parseConfig(text, fileName, faceRows(), pointFiles);
}

HostConfig loadConfigFile(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    const bool standardInput = path == "-";
    const std::string name = standardInput ? "(standard input)" : path.string();
    std::string text;
    if (standardInput) {
        text = readLimited(std::cin, name);
    } else {
        std::error_code ec;
        if (fs::is_directory(path, ec)) throw ConfigError(name, 0, "cannot read the configuration file: it is a folder");
        std::ifstream in(path, std::ios::binary);
        if (!in) throw ConfigError(name, 0, std::string("cannot read the configuration file: ") + std::strerror(errno));
        text = readLimited(in, name);
    }
    const fs::path directory = standardInput || path.parent_path().empty() ? fs::path(".") : path.parent_path();
    HostConfig config = parseConfig(text, name, pointFilesIn(directory));
    config.directory = directory;
    return config;
}

std::vector<ConfigWarning> configWarnings(const HostConfig& config) {
    std::vector<ConfigWarning> warnings;
    for (const PortConfig& port : config.ports) {
        const std::string who = "port '" + port.name + "': ";
        bool readTimeout = false;
        for (std::size_t i = 0; i < port.members.size(); ++i) {
            const auto& [key, value] = port.members[i];
            int line = port.memberLines[i];
            if (key == VX_KEY_MAX_TIME_OUT_READ) {
                readTimeout = true;
                if (port.readTimeout == 0)
                    warnings.push_back({line, who + "MAX_TIME_OUT_READ is 0: every poll times out at once"});
            }
            if (key == VX_KEY_TIMEOUT_MILLI_READ || key == VX_KEY_TIMEOUT_MILLI_WRITE)
                warnings.push_back({line, who + key + " is handed over but no plug-in uses it: the time-outs are "
                                              "MAX_TIME_OUT_READ and MAX_TIME_OUT_WRITE, in seconds"});
        }
        if (!readTimeout)
            warnings.push_back({port.sourceLine, who + "no MAX_TIME_OUT_READ: the read time-out is 0 and every poll times "
                                                       "out at once"});
    }
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const ConfigWarning& a, const ConfigWarning& b) { return a.line < b.line; });
    return warnings;
}

void checkLines(const HostConfig& config) {
    for (const PortConfig& port : config.ports) {
        if (isNetworkLine(port.line)) continue;
        std::string problem = lineDeviceProblem(port.line.device);
        if (!problem.empty())
            throw ConfigError(config.file, port.lineLine, "line " + port.line.device + " " + problem);
    }
}

void resolvePlugins(HostConfig& config, std::span<const std::filesystem::path> pluginDirs) {
    namespace fs = std::filesystem;
    std::unordered_map<std::string, fs::path> found;  // each plug-in name looked for once
    for (PortConfig& port : config.ports) {
        if (auto it = found.find(port.plugin); it != found.end()) {
            port.pluginPath = it->second;
            continue;
        }
        std::vector<fs::path> candidates = pluginCandidates(port.plugin, config.directory, pluginDirs);
        port.pluginPath.clear();
        for (const fs::path& c : candidates) {
            std::error_code ec;
            if (fs::is_regular_file(c, ec)) {
                port.pluginPath = c;
                break;
            }
        }
        if (port.pluginPath.empty()) {
            std::string looked;
            for (const fs::path& c : candidates) looked += (looked.empty() ? "" : ", ") + c.string();
            throw ConfigError(config.file, port.pluginLine, "plug-in '" + port.plugin + "' not found (looked for " + looked + ")");
        }
        found.emplace(port.plugin, port.pluginPath);
    }
}

}  // namespace vxhost
