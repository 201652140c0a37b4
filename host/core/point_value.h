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
#include <cstdint>
#include <optional>
#include <span>

#include "point.h"

namespace vxhost {

// The engineering value of the cell's value; nullopt when the cell holds
// another kind of value than the point's buffer gives.
std::optional<PointValue> pointValue(const PointDef& point, const Value& cell);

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

// A point's Modbus registers: `count` words (registerCount of its type), the
// engineering value in the point's type and word order; a whole type takes it
// rounded to the nearest and held to the type's range.  A bool is one
// register (or bit) of 0 or 1.  A string has none.
struct RegisterImage {
    std::array<std::uint16_t, 4> words {};
    int count = 0;
    bool operator==(const RegisterImage&) const = default;
};
RegisterImage modbusRegisters(const PointDef& point, const PointValue& value);

// The engineering value that registers in the point's type and word order
// hold (a write through them); registers.size() must be registerCount(type).
double registersValue(const PointDef& point, std::span<const std::uint16_t> registers);

// Whether `now` counts as a new value after `last`, the value last reported:
// a number that moved by more than the deadband (deadband 0: any change), any
// other change of a bool or a text, a value of another kind.
bool changedEnough(const PointDef& point, const PointValue& last, const PointValue& now);

// The value as a face shows it: true/false, a whole number, the shortest
// decimal that reads back as the number, the text.
std::string pointValueText(const PointValue& value);

}  // namespace vxhost
