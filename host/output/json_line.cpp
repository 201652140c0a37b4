#include "json_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>

#include <nlohmann/json.hpp>

#include "format.h"

namespace vxhost {

namespace {

std::string dumpLine(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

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
    // The points the poll stored, those of its scan method on the cells it
    // stored (its values): {"<name>": {"value": ..., "unit": "...",
    // "quality": "good"}, ...}.  Written in place: a record is made for every
    // poll.
    void points(std::string_view key, const PortPoints& points, int method, const std::vector<ValueChange>& changes) {
        name(key);
        put("{");
        struct Walk {
            JsonLine& line;
            const std::vector<PointInfo>& list;
            int method;
            const std::vector<ValueChange>& changes;
            bool first = true;
        } walk {*this, points.list(), method, changes};
        points.read([&walk](std::size_t i, const PointReading& r) {
            const PointInfo& p = walk.list[i];
            if (std::find(p.methods.begin(), p.methods.end(), walk.method) == p.methods.end()) return;
            if (std::none_of(walk.changes.begin(), walk.changes.end(), [&p](const ValueChange& c) {
                    return c.kind == p.buffer && c.address == p.address;
                }))
                return;
            JsonLine& j = walk.line;
            if (!walk.first) j.put(",");
            walk.first = false;
            j.end(writeJsonString(j.room(jsonStringRoom(p.name)), p.name));
            j.put(":{\"value\":");
            j.pointValue(r.value);
            j.put(",\"unit\":");
            j.foreign(p.unit);
            j.put(",\"quality\":\"");
            j.put(pointQualityName(r.quality));
            j.put("\"}");
        });
        put("}");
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
    void pointValue(const std::optional<PointValue>& v) {
        if (!v) return put("null");
        if (const bool* b = std::get_if<bool>(&*v)) return put(*b ? "true" : "false");
        if (const std::int64_t* i = std::get_if<std::int64_t>(&*v)) {
            char* p = room(24);
            return end(std::to_chars(p, p + 24, *i).ptr);
        }
        if (const double* d = std::get_if<double>(&*v)) {
            if (!std::isfinite(*d)) return put("null");
            char* p = room(32);
            char* e = std::to_chars(p, p + 32, *d).ptr;
            // A whole number keeps a ".0", as the cells' floats are written.
            if (std::find_if(p, e, [](char c) { return c == '.' || c == 'e' || c == 'n' || c == 'i'; }) == e) {
                *e++ = '.';
                *e++ = '0';
            }
            return end(e);
        }
        const std::string& s = std::get<std::string>(*v);
        foreign(s);
    }
    // A text not always valid UTF-8, as foreignText.
    void foreign(std::string_view s) {
        if (validUtf8(s)) return end(writeJsonString(room(jsonStringRoom(s)), s));
        const std::string fixed = jsonText(s);
        end(writeJsonString(room(jsonStringRoom(fixed)), fixed));
    }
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

}  // namespace

void appendPollJson(std::string& out, const PollReport& p) {
    // In the order of the record's table; the values keep the library's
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
    if (p.points) j.points("points"_key, *p.points, p.method, p.changes);
    j.number("refused"_key, p.refused);
    j.finish();
}

}  // namespace vxhost
