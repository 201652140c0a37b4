// A point's value from its cell and back: the engineering value a face
// serves, the raw value a write sends, the registers of the Modbus TCP face,
// and whether a value has changed enough to be reported.
//
//   bool     a WORD cell's bit, or any cell not 0
//   int16, uint16, int32, uint32   the low 16 or 32 bits of a WORD or DWORD cell
//   int64    an INT64 cell
//   float32  a FLOAT or DOUBLE cell in single precision, or a WORD, DWORD or
//            INT64 cell's number; float64 the same as it is
//   string   a STRING cell
// then x scale + offset: a whole number stays whole with scale 1 and offset 0.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "point.h"

namespace vxhost {

// The engineering value of the cell's value; nullopt when the cell holds
// another kind of value than the point's buffer gives.  (Inline, as the
// deadband test below: every point of a port goes through them after each
// poll; pointValueInto below sets a value in place.)
inline std::optional<PointValue> pointValue(const PointDef& point, const Value& cell);

// The raw value a write of `value` sends: (value - offset) / scale, rounded
// to the nearest whole number (halves away from 0) for the whole types;
// a bool takes 0 or 1.  A value whose raw value does not fit the point's type
// (int16 -32768 .. 32767, ..., int64 within +-2^53, which a write carries
// exactly; float32 within its range; a float point on a WORD, DWORD or INT64
// cell as uint16, uint32 or int64) is refused: WriteRefused with the reason.
double rawWriteValue(const PointDef& point, double value);

// The write that sets the point to `value`, checked by the rules of every
// write against the port's plug-in; WriteRefused for a read-only point.
WriteRequest pointWriteRequest(const PointDef& point, double value, const WriteTarget& target);

// A point's Modbus registers (RegisterImage, points.h): `count` words
// (registerCount of its type), the engineering value in the point's type and
// word order; a whole type takes it rounded to the nearest and held to the
// type's range.  A bool is one register (or bit) of 0 or 1.  A string has none.
RegisterImage modbusRegisters(const PointDef& point, const PointValue& value);

// The engineering value that registers in the point's type and word order
// hold (a write through them); registers.size() must be registerCount(type).
double registersValue(const PointDef& point, std::span<const std::uint16_t> registers);

// Whether `now` counts as a new value after `last`, the value last reported:
// a number that moved by more than the deadband (deadband 0: any change), any
// other change of a bool or a text, a value of another kind.
inline bool changedEnough(const PointDef& point, const PointValue& last, const PointValue& now);

// The value as a face shows it: true/false, a whole number, the shortest
// decimal that reads back as the number, the text.
std::string pointValueText(const PointValue& value);

namespace point_detail {

// Sets a value in place: a number into a number of the same kind without
// going through the variant's generic assignment.
template <typename V, typename T>
inline void put(PointValue& out, T&& v) {
    if (V* slot = std::get_if<V>(&out)) *slot = std::forward<T>(v);
    else out.emplace<V>(std::forward<T>(v));
}

inline double scaled(const PointDef& p, double raw) {
    return (p.divisor != 0 ? raw / p.divisor : raw * p.scale) + p.offset;
}

inline void putWhole(const PointDef& p, PointValue& out, std::int64_t raw) {
    if (p.scale == 1 && p.offset == 0) put<std::int64_t>(out, raw);
    else put<double>(out, scaled(p, static_cast<double>(raw)));
}

// A float32 value as the double of its shortest decimal, the digits a
// reader of the float expects (13.124, not 13.12399959564209, the float's
// exact value as a double): it converts back to the same float.  An `out`
// that already holds the float is kept, so an unchanged value costs one
// comparison.
inline void putFloat32(PointValue& out, float f) {
    if (const double* d = std::get_if<double>(&out);
        d && static_cast<float>(*d) == f && std::signbit(*d) == std::signbit(f))
        return;
    char digits[32];
    double shortest = f;
    // The digits read as a double must give the float back; for a few floats
    // (7.038531e-26) the double nearest the digits rounds to a neighbour, and
    // the float's exact value is kept.  -0 stays -0.
    if (std::isfinite(f) && f != 0)
        if (auto [end, ec] = std::to_chars(digits, digits + sizeof digits, f); ec == std::errc {}) {
            double read = 0;
            std::from_chars(digits, end, read);
            if (static_cast<float>(read) == f) shortest = read;
        }
    put<double>(out, shortest);
}

inline void putNumber(const PointDef& p, PointValue& out, double raw) {
    put<double>(out, p.scale == 1 && p.offset == 0 ? raw : scaled(p, raw));
}

}  // namespace point_detail

// pointValue into `out`, which keeps its text's room; false (out as it was)
// when the cell holds another kind of value than the point's buffer gives.
inline bool pointValueInto(const PointDef& p, const Value& cell, PointValue& out) {
    using namespace point_detail;
    const std::uint64_t* u = std::get_if<std::uint64_t>(&cell);
    switch (p.type) {
        case PointType::Bool:
            if (u) put<bool>(out, p.bit ? ((*u >> *p.bit) & 1u) != 0 : *u != 0);
            else if (const std::int64_t* i = std::get_if<std::int64_t>(&cell)) put<bool>(out, *i != 0);
            else if (const double* d = std::get_if<double>(&cell)) put<bool>(out, *d != 0);
            else return false;
            return true;
        case PointType::Int16:
            if (!u) return false;
            putWhole(p, out, static_cast<std::int16_t>(static_cast<std::uint16_t>(*u)));
            return true;
        case PointType::Uint16:
            if (!u) return false;
            putWhole(p, out, static_cast<std::int64_t>(*u & 0xFFFFu));
            return true;
        case PointType::Int32:
            if (!u) return false;
            putWhole(p, out, static_cast<std::int32_t>(static_cast<std::uint32_t>(*u)));
            return true;
        case PointType::Uint32:
            if (!u) return false;
            putWhole(p, out, static_cast<std::int64_t>(*u & 0xFFFFFFFFu));
            return true;
        case PointType::Int64:
            if (const std::int64_t* i = std::get_if<std::int64_t>(&cell)) {
                putWhole(p, out, *i);
                return true;
            }
            return false;
        case PointType::Float32:
        case PointType::Float64: {
            // A float cell's value, or an integer cell's number.
            double raw = 0;
            if (const double* d = std::get_if<double>(&cell)) raw = *d;
            else if (u) raw = static_cast<double>(p.buffer == ValueKind::Word ? *u & 0xFFFFu : *u & 0xFFFFFFFFu);
            else if (const std::int64_t* i = std::get_if<std::int64_t>(&cell)) raw = static_cast<double>(*i);
            else return false;
            if (p.type == PointType::Float32) {
                const float f = static_cast<float>(raw);
                if (p.scale == 1 && p.offset == 0) putFloat32(out, f);
                else putNumber(p, out, static_cast<double>(f));
            } else {
                putNumber(p, out, raw);
            }
            return true;
        }
        case PointType::String:
            if (const std::string* s = std::get_if<std::string>(&cell)) {
                put<std::string>(out, *s);
                return true;
            }
            return false;
    }
    return false;
}

inline std::optional<PointValue> pointValue(const PointDef& p, const Value& cell) {
    PointValue v;
    if (!pointValueInto(p, cell, v)) return std::nullopt;
    return v;
}

inline bool changedEnough(const PointDef& p, const PointValue& last, const PointValue& now) {
    if (last.index() != now.index()) return true;
    if (const std::int64_t* n = std::get_if<std::int64_t>(&now)) {
        const std::int64_t l = *std::get_if<std::int64_t>(&last);
        if (p.deadband == 0) return *n != l;
        return std::fabs(static_cast<double>(*n) - static_cast<double>(l)) > p.deadband;
    }
    if (const double* n = std::get_if<double>(&now)) {
        const double l = *std::get_if<double>(&last);
        if (std::isnan(*n) || std::isnan(l)) return std::isnan(*n) != std::isnan(l);
        if (*n == l) return false;
        return p.deadband == 0 || std::fabs(*n - l) > p.deadband;
    }
    if (const bool* n = std::get_if<bool>(&now)) return *n != *std::get_if<bool>(&last);
    return last != now;
}

}  // namespace vxhost
