#include "point_value.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "point_parse.h"

namespace vxhost {
namespace {

bool identity(const PointDef& p) { return p.scale == 1 && p.offset == 0; }

// The value as a number; a text is none.
std::optional<double> asNumber(const PointValue& v) {
    if (const bool* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const double* d = std::get_if<double>(&v)) return *d;
    return std::nullopt;
}

struct Range {
    double low;
    double high;
};
// The raw range of each whole type; int64 as far as a double carries it exactly.
constexpr double kExactInDouble = 9007199254740992.0;  // 2^53
Range wholeRange(PointType t) {
    switch (t) {
        case PointType::Bool: return {0, 1};
        case PointType::Int16: return {-32768.0, 32767.0};
        case PointType::Uint16: return {0, 65535.0};
        case PointType::Int32: return {-2147483648.0, 2147483647.0};
        case PointType::Uint32: return {0, 4294967295.0};
        case PointType::Int64: return {-kExactInDouble, kExactInDouble};
        default: return {0, 0};
    }
}

std::string numberText(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc {} ? std::string(buf, end) : std::string("nan");
}

// A whole value for registers: rounded and held to the type's range.
template <typename T>
T held(const PointValue& v) {
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) {
        if constexpr (std::is_same_v<T, std::int64_t>) return *i;
        else return static_cast<T>(std::clamp<std::int64_t>(*i, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    }
    double d = asNumber(v).value_or(0);
    if (std::isnan(d)) return 0;
    d = std::round(d);
    constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double high = static_cast<double>(std::numeric_limits<T>::max());  // 2^63 for int64: held below
    if (d <= low) return std::numeric_limits<T>::min();
    if (d >= high) return std::numeric_limits<T>::max();
    return static_cast<T>(d);
}

// The 16-bit words of a value of `count` words, most significant first, laid
// out in the word order.
void layOut(RegisterImage& image, std::uint64_t bits, int count, RegisterOrder order) {
    image.count = count;
    for (int k = 0; k < count; ++k)
        image.words[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(bits >> (16 * (count - 1 - k)));
    const bool reversed = order == RegisterOrder::Cdab || order == RegisterOrder::Dcba;
    const bool swapped = order == RegisterOrder::Badc || order == RegisterOrder::Dcba;
    if (reversed) std::reverse(image.words.begin(), image.words.begin() + count);
    if (swapped)
        for (int k = 0; k < count; ++k) {
            std::uint16_t& w = image.words[static_cast<std::size_t>(k)];
            w = static_cast<std::uint16_t>(w << 8 | w >> 8);
        }
}

// The bits of `count` registers in the word order, most significant first.
std::uint64_t gathered(std::span<const std::uint16_t> registers, int count, RegisterOrder order) {
    std::array<std::uint16_t, 4> w {};
    for (int k = 0; k < count; ++k) w[static_cast<std::size_t>(k)] = registers[static_cast<std::size_t>(k)];
    const bool reversed = order == RegisterOrder::Cdab || order == RegisterOrder::Dcba;
    const bool swapped = order == RegisterOrder::Badc || order == RegisterOrder::Dcba;
    if (swapped)
        for (int k = 0; k < count; ++k) w[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(w[static_cast<std::size_t>(k)] << 8 | w[static_cast<std::size_t>(k)] >> 8);
    if (reversed) std::reverse(w.begin(), w.begin() + count);
    std::uint64_t bits = 0;
    for (int k = 0; k < count; ++k) bits = bits << 16 | w[static_cast<std::size_t>(k)];
    return bits;
}

}  // namespace

double rawWriteValue(const PointDef& p, double value) {
    if (!std::isfinite(value)) throw WriteRefused("value " + numberText(value) + " is not a finite number");
    if (p.type == PointType::String) throw WriteRefused("a string point cannot be written");
    if (p.type == PointType::Bool) {
        if (value != 0 && value != 1) throw WriteRefused("value " + numberText(value) + " is not 0 or 1 (a bool point)");
        return value;
    }
    const double raw = (value - p.offset) / p.scale;
    const std::string gives =
        identity(p) ? "value " + numberText(value)
                    : "value " + numberText(value) + " is raw " + numberText(raw) + " ((value - offset) / scale), which";
    if (!std::isfinite(raw)) throw WriteRefused(gives + " is not a finite number");
    // A float point on a whole cell writes the cell's whole number.
    PointType rawType = p.type;
    if (p.type == PointType::Float32 || p.type == PointType::Float64) {
        if (p.buffer == ValueKind::Word) rawType = PointType::Uint16;
        if (p.buffer == ValueKind::Dword) rawType = PointType::Uint32;
        if (p.buffer == ValueKind::Int64) rawType = PointType::Int64;
    }
    if (rawType == PointType::Float64) return raw;
    if (rawType == PointType::Float32) {
        if (std::fabs(raw) > static_cast<double>(std::numeric_limits<float>::max()))
            throw WriteRefused(gives + " does not fit a float32");
        return raw;
    }
    const double whole = std::round(raw);
    const Range r = wholeRange(rawType);
    if (whole < r.low || whole > r.high)
        throw WriteRefused(gives + " does not fit " + std::string(pointTypeName(rawType)) +
                           (rawType == p.type ? "" : " (the " + std::string(valueKindName(p.buffer)) + " cell)") + " (" +
                           numberText(r.low) + " .. " + numberText(r.high) + ")");
    return whole;
}

WriteRequest pointWriteRequest(const PointDef& p, double value, const WriteTarget& target) {
    if (!p.write) throw WriteRefused("point '" + p.name + "' is read-only (it has no write)");
    WriteTexts texts = pointWriteTexts(*p.write);
    texts.value = numberText(rawWriteValue(p, value));
    return parseWrite(p.write->operation, texts, target);
}

RegisterImage modbusRegisters(const PointDef& p, const PointValue& v) {
    RegisterImage image;
    const RegisterOrder order = p.modbus ? p.modbus->order : RegisterOrder::Abcd;
    switch (p.type) {
        case PointType::Bool: {
            auto n = asNumber(v);
            layOut(image, n && *n != 0 && !std::isnan(*n) ? 1u : 0u, 1, order);
            break;
        }
        case PointType::Int16: layOut(image, static_cast<std::uint16_t>(held<std::int16_t>(v)), 1, order); break;
        case PointType::Uint16: layOut(image, held<std::uint16_t>(v), 1, order); break;
        case PointType::Int32: layOut(image, static_cast<std::uint32_t>(held<std::int32_t>(v)), 2, order); break;
        case PointType::Uint32: layOut(image, held<std::uint32_t>(v), 2, order); break;
        case PointType::Int64: layOut(image, static_cast<std::uint64_t>(held<std::int64_t>(v)), 4, order); break;
        case PointType::Float32:
            layOut(image, std::bit_cast<std::uint32_t>(static_cast<float>(asNumber(v).value_or(0))), 2, order);
            break;
        case PointType::Float64: layOut(image, std::bit_cast<std::uint64_t>(asNumber(v).value_or(0)), 4, order); break;
        case PointType::String: break;
    }
    return image;
}

double registersValue(const PointDef& p, std::span<const std::uint16_t> registers) {
    const RegisterOrder order = p.modbus ? p.modbus->order : RegisterOrder::Abcd;
    const int count = registerCount(p.type);
    if (count == 0 || registers.size() < static_cast<std::size_t>(count)) return 0;
    const std::uint64_t bits = gathered(registers, count, order);
    switch (p.type) {
        case PointType::Bool: return bits != 0 ? 1 : 0;
        case PointType::Int16: return static_cast<std::int16_t>(static_cast<std::uint16_t>(bits));
        case PointType::Uint16: return static_cast<double>(bits);
        case PointType::Int32: return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
        case PointType::Uint32: return static_cast<double>(bits);
        case PointType::Int64: return static_cast<double>(static_cast<std::int64_t>(bits));
        case PointType::Float32: return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        case PointType::Float64: return std::bit_cast<double>(bits);
        case PointType::String: return 0;
    }
    return 0;
}

std::string pointValueText(const PointValue& v) {
    if (const bool* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const double* d = std::get_if<double>(&v)) return numberText(*d);
    return std::get<std::string>(v);
}

}  // namespace vxhost
