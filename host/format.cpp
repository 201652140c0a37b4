#include "format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <variant>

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

bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        if (extra == 9 || i + extra >= s.size() + (extra ? 0 : 1)) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += extra + 1;
    }
    return true;
}

std::string jsonValue(ValueKind kind, const Value& v) {
    if (const double* d = std::get_if<double>(&v))
        if (!std::isfinite(*d)) return "null";
    if (const std::string* s = std::get_if<std::string>(&v)) return jsonString(*s);
    return formatValue(kind, v);
}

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

void appendValuesJson(std::string& out, const std::vector<ValueChange>& changes) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const ValueChange& c = changes[i];
        out += (i ? "," : "");
        out += "{\"buffer\":" + jsonString(valueKindName(c.kind)) + ",\"address\":" + std::to_string(c.address) +
               ",\"value\":" + jsonValue(c.kind, c.value) + "}";
    }
}

}  // namespace

std::string_view resultMeaning(int result) {
    const ResultRow* r = findResult(result);
    return r ? r->meaning : "unknown result";
}

bool resultHasErrorText(int result) {
    const ResultRow* r = findResult(result);
    return r && r->errorText;
}

std::string formatNumber(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::array<char, 64> buf {};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return ec == std::errc {} ? std::string(buf.data(), end) : std::string("?");
}

std::string formatFloatCell(double value) {
    // A FLOAT cell holds a single-precision value widened to double: show the
    // shortest text that gives back the same float when that is exact.
    auto f = static_cast<float>(value);
    if (!std::isfinite(value) || static_cast<double>(f) != value) return formatNumber(value);
    std::array<char, 64> buf {};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), f);
    return ec == std::errc {} ? std::string(buf.data(), end) : formatNumber(value);
}

std::string formatValue(ValueKind kind, const Value& value) {
    return std::visit(
        [kind](const auto& x) -> std::string {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, std::string>)
                return jsonString(x);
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

std::string formatCycleText(const CycleReport& cycle) {
    std::string out = "cycle " + std::to_string(cycle.cycle) + "  port " + cycle.port + " (no " +
                      std::to_string(cycle.portNumber) + ", " + cycle.driverTitle + ", " + cycle.device + ")  " +
                      formatTime(cycle.time) + "\n";
    if (cycle.polls.empty()) out += "  (no scan methods)\n";
    for (const PollReport& p : cycle.polls) {
        out += "  #" + pad(std::to_string(p.method), 3) + pad(p.stationName, 20) + " st " +
               pad(std::to_string(p.station), 5) + " " + pad(p.dataType, 12) + " " + formatResult(p.result, p.error) +
               "\n";
        appendChanges(out, p.changes);
        if (p.refused) out += "      refused stores: " + std::to_string(p.refused) + " (address outside the buffer)\n";
    }
    return out;
}

std::string formatPollJson(const PollReport& p) {
    std::string out = "{\"time\":" + jsonString(formatTime(p.time)) + ",\"cycle\":" + std::to_string(p.cycle) +
                      ",\"port\":" + jsonString(p.port) + ",\"no\":" + std::to_string(p.portNumber) +
                      ",\"method\":" + std::to_string(p.method) + ",\"station\":" + std::to_string(p.station) +
                      ",\"name\":" + jsonString(p.stationName) + ",\"type\":" + jsonString(p.dataType) +
                      ",\"result\":" + std::to_string(p.result) + ",\"meaning\":" +
                      jsonString(resultMeaning(p.result)) + ",\"error\":" +
                      (resultHasErrorText(p.result) ? jsonString(p.error) : std::string("null")) + ",\"values\":[";
    appendValuesJson(out, p.changes);
    out += "],\"refused\":" + std::to_string(p.refused) + "}";
    return out;
}

std::string formatTraceLine(Clock::time_point t, std::string_view port, std::string_view direction,
                            std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = formatTime(t) + " " + std::string(port) + " " + std::string(direction);
    for (std::uint8_t b : bytes) {
        out += ' ';
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::string formatWriteText(const WriteReport& w) {
    std::string out = "port " + w.port + ": " + w.what + ": " + formatResult(w.result, w.error);
    if (w.changes.empty()) return out;
    out += "\n";
    appendChanges(out, w.changes);
    if (out.back() == '\n') out.pop_back();
    return out;
}

std::string formatWriteJson(const WriteReport& w) {
    std::string out = "{\"port\":" + jsonString(w.port) + ",\"write\":" + jsonString(w.what) +
                      ",\"result\":" + std::to_string(w.result) + ",\"meaning\":" + jsonString(resultMeaning(w.result)) +
                      ",\"error\":" + (resultHasErrorText(w.result) ? jsonString(w.error) : std::string("null")) +
                      ",\"values\":[";
    appendValuesJson(out, w.changes);
    return out + "]}";
}

std::string jsonString(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    bool utf8 = validUtf8(text);
    std::string out = "\"";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
            // Control characters, and the bytes of a text that is not UTF-8 (read as Latin-1).
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

}  // namespace vxhost
