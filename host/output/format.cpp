#include "format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "json_line.h"
#include "vx_protocol.h"

namespace vxhost {
namespace {

struct ResultRow {
    int code;
    std::string_view meaning;
    bool errorText;
};
constexpr std::array kResults {
    ResultRow {VX_RESULT_DONE, "ok", false},
    ResultRow {VX_RESULT_CONTINUE, "in progress", false},
    ResultRow {VX_RESULT_BAD_REPLY, "unusable reply", false},
    ResultRow {VX_RESULT_TIMEOUT, "time-out", false},
    ResultRow {VX_RESULT_OVERFLOW, "receive overflow", false},
    ResultRow {VX_RESULT_ERROR, "failed", true},
    ResultRow {VX_RESULT_ERROR2, "failed", true},
};

const ResultRow* findResult(int code) {
    for (const auto& r : kResults)
        if (r.code == code) return &r;
    return nullptr;
}

// Values printed per line of a run of consecutive addresses.
constexpr std::size_t kValuesPerLine = 8;


std::string pad(std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

void appendChanges(std::string& out, std::vector<ValueChange> changes) {
    std::stable_sort(changes.begin(), changes.end(), [](const ValueChange& a, const ValueChange& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.address < b.address;
    });
    std::size_t i = 0;
    while (i < changes.size()) {
        // A run: same buffer, consecutive addresses, at most kValuesPerLine values.
        std::size_t j = i + 1;
        while (j < changes.size() && j - i < kValuesPerLine && changes[j].kind == changes[i].kind &&
               changes[j].address == changes[j - 1].address + 1)
            ++j;
        out += "      ";
        out += valueKindName(changes[i].kind);
        out += "[" + std::to_string(changes[i].address);
        if (j - i > 1) out += ".." + std::to_string(changes[j - 1].address);
        out += "] =";
        for (std::size_t k = i; k < j; ++k) out += " " + formatValue(changes[k].kind, changes[k].value);
        out += "\n";
        i = j;
    }
}

nlohmann::ordered_json valuesJson(const std::vector<ValueChange>& changes) {
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (const ValueChange& c : changes)
        values.push_back({{"buffer", valueKindName(c.kind)}, {"address", c.address}, {"value", jsonValue(c.kind, c.value)}});
    return values;
}

}  // namespace

bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = (c >= 0xC2 && c <= 0xDF) ? 1 : (c >= 0xE0 && c <= 0xEF) ? 2 : (c >= 0xF0 && c <= 0xF4) ? 3 : 0;
        if (extra == 0 || i + extra >= s.size()) return false;
        auto c1 = static_cast<unsigned char>(s[i + 1]);
        // The second byte's range closes the overlong, surrogate and too-high forms.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
        if (c1 < lo || c1 > hi) return false;
        for (std::size_t k = 2; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += extra + 1;
    }
    return true;
}

nlohmann::ordered_json jsonValue(ValueKind kind, const Value& v) {
    return std::visit(
        [kind](const auto& x) -> nlohmann::ordered_json {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, std::string>) {
                return jsonText(x);
            } else if constexpr (std::is_same_v<X, double>) {
                if (!std::isfinite(x)) return nullptr;
                // Whole numbers without a fraction part, as the text output shows them.
                if (std::trunc(x) == x && std::fabs(x) < 9007199254740992.0) return static_cast<std::int64_t>(x);
                // A FLOAT cell as the shortest form of its single-precision value.
                if (kind == ValueKind::Float) return std::strtod(formatFloatCell(x).c_str(), nullptr);
                return x;
            } else {
                return x;
            }
        },
        v);
}

std::string_view resultMeaning(int result) {
    const ResultRow* r = findResult(result);
    return r ? r->meaning : "unknown result";
}

bool resultHasErrorText(int result) {
    const ResultRow* r = findResult(result);
    return r && r->errorText;
}

// Whole numbers up to 2^53 are printed whole, as in the JSON records:
// 3000000000, not 3e+09.
constexpr double kWholeUpTo = 9007199254740992.0;

std::string formatNumber(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value != 0 && std::trunc(value) == value && std::fabs(value) < kWholeUpTo)
        return std::to_string(static_cast<std::int64_t>(value));
    std::array<char, 64> buf {};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return ec == std::errc {} ? std::string(buf.data(), end) : std::string("?");
}

std::string formatFloatCell(double value) {
    // A FLOAT cell holds a single-precision value widened to double: show the
    // shortest text that gives back the same float when that is exact.
    auto f = static_cast<float>(value);
    if (!std::isfinite(value) || static_cast<double>(f) != value || std::trunc(value) == value) return formatNumber(value);
    std::array<char, 64> buf {};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), f);
    return ec == std::errc {} ? std::string(buf.data(), end) : formatNumber(value);
}

std::string formatValue(ValueKind kind, const Value& value) {
    return std::visit(
        [kind](const auto& x) -> std::string {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, std::string>)
                return nlohmann::json(jsonText(x)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            else if constexpr (std::is_same_v<X, double>)
                return kind == ValueKind::Float ? formatFloatCell(x) : formatNumber(x);
            else
                return std::to_string(x);
        },
        value);
}

std::string formatTime(Clock::time_point t) {
    std::time_t secs = Clock::to_time_t(t);
    std::tm tm {};
    ::localtime_r(&secs, &tm);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    std::array<char, 32> buf {};
    std::snprintf(buf.data(), buf.size(), "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms < 0 ? ms + 1000 : ms));
    return buf.data();
}

std::string formatResult(int result, std::string_view error) {
    std::string s = std::to_string(result) + " " + std::string(resultMeaning(result));
    if (resultHasErrorText(result)) s += ": " + std::string(error);
    return s;
}

std::string formatIsoTime(Clock::time_point t) {
    std::string out;
    appendIsoTime(out, t);
    return out;
}

void appendIsoTime(std::string& out, Clock::time_point t) {
    std::size_t at = out.size();
    out.resize(at + kIsoTimeRoom);
    out.resize(static_cast<std::size_t>(writeIsoTime(out.data() + at, t) - out.data()));
}

std::string indentContinuation(std::string_view text, std::string_view indent) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += indent;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
    return out;
}

std::string formatCycleText(const CycleReport& cycle) {
    std::string out = "cycle " + std::to_string(cycle.cycle) + "  port " + cycle.port + " (no " +
                      std::to_string(cycle.portNumber) + ", " + cycle.driverTitle + ", " + cycle.device +
                      (cycle.framing.empty() ? "" : " " + cycle.framing) + ")  " + formatTime(cycle.time) +
                      (cycle.line == LineState::Open ? "" : "  line " + std::string(lineStateName(cycle.line))) + "\n";
    if (cycle.polls.empty()) out += "  (no scan methods)\n";
    for (const PollReport& p : cycle.polls) {
        out += "  #" + pad(std::to_string(p.method), 3) + pad(p.stationName, 20) + " st " +
               pad(std::to_string(p.station), 5) + " " + pad(p.dataType, 12) + " " +
               indentContinuation(formatResult(p.result, p.error), "        ") + "\n";
        appendChanges(out, p.changes);
        if (p.refused) out += "      refused stores: " + std::to_string(p.refused) + " (address outside the buffer)\n";
    }
    return out;
}

namespace {

nlohmann::ordered_json errorJson(int result, const std::string& error) {
    return resultHasErrorText(result) ? nlohmann::ordered_json(jsonText(error)) : nlohmann::ordered_json(nullptr);
}

std::string dumpLine(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

double roundedMs(double ms) { return std::round(ms * 1000.0) / 1000.0; }

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace

std::string formatWriteJson(const WriteReport& w) {
    static constexpr const char* kOperations[] = {"bit", "word", "block"};
    nlohmann::ordered_json j {
        {"time", formatIsoTime(w.start)},
        {"duration_ms", roundedMs(w.durationMs)},
        {"port", jsonText(w.port)},
        {"write", kOperations[static_cast<int>(w.operation)]},
        {"station", w.station},
        {"address", w.address},
        {"address_hex", hexAddress(w.address)},
        {"address_read", w.addressRead.value_or(w.address)},
    };
    if (w.operation == WriteOperation::Block) {
        j["data"] = hexBytes(w.data);
        j["size"] = w.blockSize;
        j["type"] = w.blockType;
    } else {
        j["value"] = jsonValue(ValueKind::Double, Value {w.value});
    }
    j["kind"] = jsonText(w.kind);
    j["mode"] = w.mode;
    j["result"] = w.result;
    j["meaning"] = resultMeaning(w.result);
    j["error"] = errorJson(w.result, w.error);
    j["values"] = valuesJson(w.changes);
    j["warning"] = w.warning.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(w.warning);
    return dumpLine(j);
}

std::string formatTraceLine(Clock::time_point t, std::string_view port, std::string_view direction,
                            std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = formatTime(t) + " " + std::string(port) + " " + std::string(direction);
    bool text = !bytes.empty();
    for (std::uint8_t b : bytes) {
        out += ' ';
        out += kHex[b >> 4];
        out += kHex[b & 15];
        text = text && ((b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n' || b == '\t');
    }
    // A frame of text (an ASCII protocol) is shown as text too, line ends escaped.
    if (text) {
        out += "  \"";
        for (std::uint8_t b : bytes) {
            switch (b) {
                case '\r': out += "\\r"; break;
                case '\n': out += "\\n"; break;
                case '\t': out += "\\t"; break;
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                default: out += static_cast<char>(b);
            }
        }
        out += '"';
    }
    return out;
}

std::string describeWrite(const WriteRequest& r) {
    static constexpr const char* kCommands[] = {"write-bit", "write-word", "write-block"};
    std::string shown = hexAddress(r.address);
    if (r.addressRead) shown += ", read as " + std::to_string(*r.addressRead);
    std::string middle;
    switch (r.operation) {
        case WriteOperation::Bit:
        case WriteOperation::Word: middle = "value " + formatNumber(r.value); break;
        case WriteOperation::Block: middle = "size " + std::to_string(r.size) + " type " + std::to_string(r.blockType); break;
    }
    return std::string(kCommands[static_cast<int>(r.operation)]) + " station " + std::to_string(r.station) + " address " +
           std::to_string(r.address) + " (" + shown + ") " + middle + " kind \"" + r.kind + "\" mode " +
           std::to_string(r.mode);
}

std::string formatWriteText(const WriteReport& w) {
    std::string out = "port " + w.port + ": " + w.what + ": " + indentContinuation(formatResult(w.result, w.error), "    ");
    if (w.changes.empty()) return out;
    out += "\n";
    appendChanges(out, w.changes);
    if (out.back() == '\n') out.pop_back();
    return out;
}

std::string jsonString(std::string_view text) {
    return nlohmann::json(jsonText(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string jsonText(std::string_view text) {
    if (validUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() * 2);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace vxhost
