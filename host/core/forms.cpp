#include "forms.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "text_forms.h"
#include "write_request.h"

namespace vxhost {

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
