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

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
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

namespace {

// Writes the ISO 8601 time with milliseconds and offset at p (room for
// kIsoTimeRoom characters); returns the end.
constexpr std::size_t kIsoTimeRoom = 48 + 4 + 16;
char* writeIsoTime(char* p, Clock::time_point t) {
    // The date, time and offset change once a second: a thread keeps the text of
    // its last second and adds only the milliseconds (no local-time conversion,
    // with its time-zone lock, for every record).
    struct Second {
        std::time_t secs = -1;
        std::array<char, 48> date {};  // "2026-12-23T17:05:59"
        std::size_t dateLength = 0;
        std::array<char, 16> offset {};  // "+01:00"
        std::size_t offsetLength = 0;
    };
    thread_local Second last;
    std::time_t secs = Clock::to_time_t(t);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    if (ms < 0) {
        ms += 1000;
        secs = Clock::to_time_t(t - std::chrono::milliseconds(ms));
    }
    if (secs != last.secs) {
        std::tm tm {};
        ::localtime_r(&secs, &tm);
        int offset = static_cast<int>(tm.tm_gmtoff / 60) % (24 * 60);  // minutes east of UTC
        char sign = offset < 0 ? '-' : '+';
        offset = offset < 0 ? -offset : offset;
        int n = std::snprintf(last.date.data(), last.date.size(), "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                              tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        last.dateLength = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), last.date.size() - 1);
        n = std::snprintf(last.offset.data(), last.offset.size(), "%c%02d:%02d", sign, offset / 60, offset % 60);
        last.offsetLength = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), last.offset.size() - 1);
        last.secs = secs;
    }
    p = std::copy_n(last.date.data(), last.dateLength, p);
    int m = static_cast<int>(ms);
    *p++ = '.';
    *p++ = static_cast<char>('0' + m / 100);
    *p++ = static_cast<char>('0' + m / 10 % 10);
    *p++ = static_cast<char>('0' + m % 10);
    return std::copy_n(last.offset.data(), last.offsetLength, p);
}

}  // namespace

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

// Writes the text as a JSON string at p, which has room for
// jsonStringRoom(text) characters; returns the end.  The text is well-formed
// UTF-8 (jsonText).
constexpr std::size_t jsonStringRoom(std::string_view text) { return 6 * text.size() + 2; }
char* writeJsonString(char* p, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    *p++ = '"';
    // Runs of characters that need no escape go in whole.
    auto plain = [](char ch) { return static_cast<unsigned char>(ch) >= 0x20 && ch != '"' && ch != '\\'; };
    while (!text.empty()) {
        std::size_t run = 0;
        while (run < text.size() && plain(text[run])) ++run;
        p = std::copy_n(text.data(), run, p);
        text.remove_prefix(run);
        if (text.empty()) break;
        auto c = static_cast<unsigned char>(text.front());
        text.remove_prefix(1);
        auto pair = [&p](char second) {
            *p++ = '\\';
            *p++ = second;
        };
        switch (c) {
            case '"': pair('"'); break;
            case '\\': pair('\\'); break;
            case '\b': pair('b'); break;
            case '\f': pair('f'); break;
            case '\n': pair('n'); break;
            case '\r': pair('r'); break;
            case '\t': pair('t'); break;
            default:
                if (c < 0x20) {
                    p = std::copy_n("\\u00", 4, p);
                    *p++ = kHex[c >> 4];
                    *p++ = kHex[c & 15];
                }
        }
    }
    *p++ = '"';
    return p;
}

void appendJsonString(std::string& out, std::string_view text) {
    std::size_t at = out.size();
    out.resize(at + jsonStringRoom(text));
    out.resize(static_cast<std::size_t>(writeJsonString(out.data() + at, text) - out.data()));
}

// A key as it stands in a record, quoted and followed by its colon, made at
// compile time: "cycle"_key is the text "cycle": of six plus two characters.
template <std::size_t N>
struct QuotedKey {
    char text[N + 2] {};
    consteval QuotedKey(const char (&key)[N]) {
        text[0] = '"';
        for (std::size_t i = 0; i + 1 < N; ++i) text[i + 1] = key[i];
        text[N] = '"';
        text[N + 1] = ':';
    }
};
template <QuotedKey K>
constexpr std::string_view operator""_key() {
    return {K.text, sizeof K.text};
}

// A duration in milliseconds, rounded to the microsecond, in the library's
// form for a double: the shortest digits that read back to it, ".0" after a
// whole number.  A value of whole microseconds far below 2^53 reads back from
// exactly its own decimal digits, so those are written from the integer count
// of microseconds (no floating-point formatting); other values go through the
// library.
constexpr std::size_t kDurationRoom = 64;
char* writeDurationMs(char* p, double ms) {
    double micros = std::round(ms * 1000.0);
    if (!(micros >= 0 && micros < 1e15)) {
        std::string text = nlohmann::json(micros / 1000.0).dump();
        return std::copy_n(text.data(), std::min(text.size(), kDurationRoom), p);
    }
    auto us = static_cast<std::uint64_t>(micros);
    p = std::to_chars(p, p + 24, us / 1000).ptr;
    unsigned frac = static_cast<unsigned>(us % 1000);
    char digits[4] = {'.', static_cast<char>('0' + frac / 100), static_cast<char>('0' + frac / 10 % 10),
                      static_cast<char>('0' + frac % 10)};
    std::size_t n = 4;
    while (n > 2 && digits[n - 1] == '0') --n;  // "1.5", "2.0"
    return std::copy_n(digits, n, p);
}

// One JSON object written field by field at the end of a string; the keys
// come quoted ("key"_key).  The string is grown ahead of the writing and each
// field written in place (a record is made for every poll); the string has its
// true length again when the line is finished or destroyed.
class JsonLine {
public:
    explicit JsonLine(std::string& out) : out_(out), pos_(out.size()) {
        out_.resize(pos_ + kAhead);
        *room(1) = '{';
        ++pos_;
    }
    ~JsonLine() { out_.resize(pos_); }
    JsonLine(const JsonLine&) = delete;
    JsonLine& operator=(const JsonLine&) = delete;

    void text(std::string_view key, std::string_view value) {
        name(key);
        end(writeJsonString(room(jsonStringRoom(value)), value));
    }
    void time(std::string_view key, Clock::time_point t) {
        name(key);
        char* p = room(kIsoTimeRoom + 2);
        *p++ = '"';
        p = writeIsoTime(p, t);
        *p++ = '"';
        end(p);
    }
    // A text from the configuration or a plug-in: not always valid UTF-8.
    void foreignText(std::string_view key, std::string_view value) {
        if (validUtf8(value))
            text(key, value);
        else
            text(key, jsonText(value));
    }
    template <typename N>
    void number(std::string_view key, N value) {
        name(key);
        char* p = room(24);
        end(std::to_chars(p, p + 24, value).ptr);
    }
    void durationMs(std::string_view key, double ms) {
        name(key);
        end(writeDurationMs(room(kDurationRoom), ms));
    }
    void raw(std::string_view key, std::string_view json) {
        name(key);
        put(json);
    }
    void values(std::string_view key, const std::vector<ValueChange>& changes) {
        name(key);
        if (changes.empty()) {
            put("[]");
            return;
        }
        // Values change now and then: these go by the string's own appends.
        out_.resize(pos_);
        out_ += '[';
        for (std::size_t k = 0; k < changes.size(); ++k) {
            const ValueChange& c = changes[k];
            if (k > 0) out_ += ',';
            out_ += "{\"buffer\":";
            appendJsonString(out_, valueKindName(c.kind));
            out_ += ",\"address\":";
            out_ += std::to_string(c.address);
            out_ += ",\"value\":";
            out_ += dumpLine(jsonValue(c.kind, c.value));
            out_ += '}';
        }
        out_ += ']';
        pos_ = out_.size();
        out_.resize(pos_ + kAhead);
    }
    void finish() { put("}"); }

private:
    static constexpr std::size_t kAhead = 512;
    // Room for n more characters at the writing position.
    char* room(std::size_t n) {
        if (out_.size() - pos_ < n) out_.resize(std::max(out_.size() + kAhead, pos_ + n));
        return out_.data() + pos_;
    }
    void end(const char* p) { pos_ = static_cast<std::size_t>(p - out_.data()); }
    void put(std::string_view s) { end(std::copy_n(s.data(), s.size(), room(s.size()))); }
    void name(std::string_view quotedKey) {
        char* p = room(quotedKey.size() + 1);
        if (!first_) *p++ = ',';
        first_ = false;
        end(std::copy_n(quotedKey.data(), quotedKey.size(), p));
    }
    std::string& out_;
    std::size_t pos_;
    bool first_ = true;
};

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

std::string formatPollJson(const PollReport& p) {
    std::string out;
    out.reserve(512);
    appendPollJson(out, p);
    return out;
}

void appendPollJson(std::string& out, const PollReport& p) {
    // Written straight into one string, in the order of the record's table:
    // a poll record is made for every poll, and building a document of nodes
    // for it cost more than the poll itself.  The values keep the library's
    // number forms.
    JsonLine j(out);
    j.time("time"_key, p.start);
    j.durationMs("duration_ms"_key, p.durationMs);
    j.number("cycle"_key, p.cycle);
    j.foreignText("port"_key, p.port);
    j.number("no"_key, p.portNumber);
    j.text("line"_key, lineStateName(p.line));
    j.number("method"_key, p.method);
    j.number("station"_key, p.station);
    j.foreignText("name"_key, p.stationName);
    j.foreignText("kind"_key, p.dataType);
    j.number("result"_key, p.result);
    j.text("meaning"_key, resultMeaning(p.result));
    if (resultHasErrorText(p.result))
        j.foreignText("error"_key, p.error);
    else
        j.raw("error"_key, "null");
    j.values("values"_key, p.changes);
    j.number("refused"_key, p.refused);
    j.finish();
}

std::string formatWriteJson(const WriteReport& w) {
    static constexpr const char* kOperations[] = {"bit", "word", "block"};
    nlohmann::ordered_json j {
        {"time", formatIsoTime(w.start)},
        {"duration_ms", roundedMs(w.durationMs)},
        {"port", jsonText(w.port)},
        {"write", kOperations[static_cast<int>(w.operation)]},
        {"station", w.station},
        {"address", w.address},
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
