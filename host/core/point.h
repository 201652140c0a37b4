// A point: one value of the plant, named, typed and scaled, taken from one
// cell of a port's value buffers.  A port's points come from its point list
// (a CSV file named by `points = FILE.csv`, and `point = ...` lines) or, for
// a port without one, are generated from its scan methods (point_names.h).
//
// The cell kinds (ValueKind) and a cell's value (Value) are those every face
// knows (face/values.h); this header is the one place the points take them from.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "points.h"
#include "values.h"
#include "write_request.h"

namespace vxhost {

// "bool", "int16", ... as written in a point list.
std::string_view pointTypeName(PointType type);
// A type by its name, case aside; nullopt for an unknown name.
std::optional<PointType> pointTypeByName(std::string_view name);
// The types a point on a cell of this buffer may have, the first its default.
std::span<const PointType> typesOfBuffer(ValueKind buffer);
// A buffer kind by its name ("WORD", "dword", ...), case aside.
std::optional<ValueKind> valueKindByName(std::string_view name);

std::string_view modbusTableName(ModbusTable table);  // "hr", "ir", "coil", "di"

std::string_view registerOrderName(RegisterOrder order);

// The registers (or bits) a point's value takes: 1 for bool, int16 and
// uint16, 2 for int32, uint32 and float32, 4 for int64 and float64, 0 for a
// string (which has no Modbus place).
int registerCount(PointType type);

// "hr:10", "ir:0:cdab" (the order only where it was given or is not abcd).
std::string modbusPlaceText(const ModbusPlace& place, PointType type);

// The write that sets a point, as its `write` column gives it: a bit or a
// word write with every field but the value, which is the point's raw value
// (value - offset) / scale.  Its fields: pointWriteTexts (point_parse.h).
struct PointWrite {
    std::string text;  // as written, checked
    WriteOperation operation = WriteOperation::Word;
    bool operator==(const PointWrite&) const = default;
};

// Where a point was defined: a row of a CSV file (the header is row 1) or a
// `point =` line of the configuration; empty file for a generated point.
struct PointOrigin {
    std::string file;
    int line = 0;
    bool operator==(const PointOrigin&) const = default;
};

// The divisor of a scale (PointDef::divisor): 1 / scale when it is a whole
// number from 2 to 10^15 and its inverse is the scale exactly, else 0.
inline double scaleDivisor(double scale) {
    if (!(scale > 0 && scale < 1)) return 0;
    const double d = std::round(1 / scale);
    return d >= 2 && d <= 1e15 && 1 / d == scale ? d : 0;
}

struct PointDef {
    std::string name;
    ValueKind buffer = ValueKind::Word;
    int address = 0;
    PointType type = PointType::Uint16;
    std::optional<int> bit;  // a bool from one bit of a WORD cell
    double scale = 1;
    // 1 / scale when that is a whole number (scale 0.1, 0.01, ...; 0: none): a
    // raw value divided by it is the decimal a reader expects (1304 / 100 is
    // 13.04, where 1304 x 0.01 is 13.040000000000001).  Set by scaleDivisor.
    double divisor = 0;
    double offset = 0;
    std::string unit;
    std::string description;
    double deadband = 0;
    std::optional<PointWrite> write;  // none: read-only
    std::optional<ModbusPlace> modbus;
    PointOrigin origin;
    bool generated = false;
    // The scan methods (their indexes) that store the point's cell, in order;
    // filled when the point is checked against its port.
    std::vector<int> methods;

    bool operator==(const PointDef&) const = default;
};

// A point list file as read: the name it is shown by in messages, its text.
struct PointFile {
    std::string name;
    std::string text;
};
// Reads the file a `points` key names (as written); throws
// std::runtime_error with the reason when it cannot.
using PointFileSource = std::function<PointFile(const std::string& written)>;

// The longest point name, and the characters it may hold besides letters and
// digits ('/' groups points in folders).
inline constexpr std::size_t kMaxPointName = 64;
inline constexpr std::string_view kPointNameMarks = "_-./";
// Why a name breaks the rule; empty when it keeps it.
std::string pointNameProblem(std::string_view name);

}  // namespace vxhost
