#include "metric.h"

#include <array>
#include <cmath>
#include <charconv>
#include <limits>

namespace vxhost::sparkplug {
namespace {

struct TypeRow {
    MetricType type;
    std::uint32_t code;
    std::string_view name;
    long double min;  // integer types: the range
    long double max;
};

constexpr std::array kTypes {
    TypeRow {MetricType::Bool, 11, "Boolean", 0, 1},
    TypeRow {MetricType::Int16, 2, "Int16", -32768.0L, 32767.0L},
    TypeRow {MetricType::UInt16, 6, "UInt16", 0, 65535.0L},
    TypeRow {MetricType::Int32, 3, "Int32", -2147483648.0L, 2147483647.0L},
    TypeRow {MetricType::UInt32, 7, "UInt32", 0, 4294967295.0L},
    TypeRow {MetricType::Int64, 4, "Int64", -9223372036854775808.0L, 9223372036854775807.0L},
    TypeRow {MetricType::Float32, 9, "Float", 0, 0},
    TypeRow {MetricType::Float64, 10, "Double", 0, 0},
    TypeRow {MetricType::String, 12, "String", 0, 0},
};

const TypeRow& row(MetricType type) { return kTypes[static_cast<std::size_t>(type)]; }

constexpr std::size_t kMaxShown = 64;  // bytes of a string value shown in a log line

bool isInteger(MetricType t) { return t != MetricType::Bool && t != MetricType::Float32 && t != MetricType::Float64 && t != MetricType::String; }
bool isSigned(MetricType t) { return t == MetricType::Int16 || t == MetricType::Int32 || t == MetricType::Int64; }

// An integer value of the type's form, when `v` (exactly an integer) is in its range.
std::optional<Value> integer(MetricType type, long double v) {
    const TypeRow& r = row(type);
    if (v < r.min || v > r.max) return std::nullopt;
    if (isSigned(type)) return Value {static_cast<std::int64_t>(v)};
    return Value {static_cast<std::uint64_t>(v)};
}

// A double holding `v` exactly (as a float too for Float32).
std::optional<Value> floating(MetricType type, long double v) {
    double d = static_cast<double>(v);
    if (std::isfinite(d) && static_cast<long double>(d) != v) return std::nullopt;
    if (type == MetricType::Float32 && std::isfinite(d) && static_cast<double>(static_cast<float>(d)) != d) return std::nullopt;
    return Value {d};
}

}  // namespace

static_assert(kTypes.size() == static_cast<std::size_t>(MetricType::String) + 1);

std::uint32_t datatypeCode(MetricType type) { return row(type).code; }
std::string_view datatypeName(MetricType type) { return row(type).name; }

std::int32_t qualityCode(Quality quality) {
    switch (quality) {
    case Quality::Good: return 192;
    case Quality::Stale: return 500;
    case Quality::Bad: return 0;
    }
    return 0;
}

std::optional<Value> valueAs(MetricType type, const Value& value) {
    if (type == MetricType::String) {
        const auto* s = std::get_if<std::string>(&value);
        if (s && validText(*s)) return value;
        return std::nullopt;
    }
    if (std::holds_alternative<std::string>(value)) return std::nullopt;
    if (type == MetricType::Bool) {
        if (std::holds_alternative<bool>(value)) return value;
        if (const auto* i = std::get_if<std::int64_t>(&value); i && (*i == 0 || *i == 1)) return Value {*i == 1};
        if (const auto* u = std::get_if<std::uint64_t>(&value); u && *u <= 1) return Value {*u == 1};
        return std::nullopt;
    }
    if (std::holds_alternative<bool>(value)) return std::nullopt;
    if (isInteger(type)) {
        if (const auto* i = std::get_if<std::int64_t>(&value)) return integer(type, static_cast<long double>(*i));
        if (const auto* u = std::get_if<std::uint64_t>(&value)) return integer(type, static_cast<long double>(*u));
        double d = std::get<double>(value);
        if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
        return integer(type, static_cast<long double>(d));
    }
    if (const auto* i = std::get_if<std::int64_t>(&value)) return floating(type, static_cast<long double>(*i));
    if (const auto* u = std::get_if<std::uint64_t>(&value)) return floating(type, static_cast<long double>(*u));
    return floating(type, static_cast<long double>(std::get<double>(value)));
}

std::string valueText(const Value& value) {
    if (const auto* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
    if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&value)) return std::to_string(*u);
    if (const auto* d = std::get_if<double>(&value)) {
        char text[32];
        auto end = std::to_chars(text, text + sizeof text, *d).ptr;
        return std::string(text, end);
    }
    return "'" + shownText(std::get<std::string>(value)) + "'";
}

std::string shownText(std::string_view text) {
    std::string out(text.substr(0, kMaxShown));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text.size() > kMaxShown ? out + "..." : out;
}

bool validText(std::string_view text) {
    std::size_t k = 0;
    while (k < text.size()) {
        auto c = static_cast<unsigned char>(text[k]);
        if (c == 0) return false;
        if (c < 0x80) {
            ++k;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        else return false;
        if (k + len > text.size()) return false;
        for (std::size_t j = 1; j < len; ++j) {
            auto t = static_cast<unsigned char>(text[k + j]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        k += len;
    }
    return true;
}

}  // namespace vxhost::sparkplug
