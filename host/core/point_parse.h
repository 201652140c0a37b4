// Reading a point list: the CSV file a port's `points` key names, and its
// `point = ...` lines.  Every column (or key) of a point:
//
//   name         required: 1 to 64 letters, digits and _ - . / (unique in the port)
//   buffer       required: WORD, DWORD, FLOAT, STRING, DOUBLE or INT64
//   address      required: the cell, 0 .. 65535, decimal or hex after 0x
//   type         bool, int16, uint16, int32, uint32, int64, float32, float64,
//                string; default the buffer's own (bool when a bit is given)
//   bit          0 .. 15: a bool from one bit of a WORD cell
//   scale, offset  value = raw x scale + offset (default 1 and 0)
//   unit, description
//   deadband     the change that counts as a new value (default 0: any change)
//   write        empty: read-only; else `word` or `bit` and the fields of the
//                write as on the command line, `station=1 address=0x0010 kind=SETUP`
//   modbus       hr:N, ir:N, coil:N or di:N, and :abcd, :cdab, :badc, :dcba
//                for the 32- and 64-bit types
//
// A CSV file has a header row of column names (in any order, case aside;
// name, buffer and address needed) and a row per point; blank rows are
// skipped.  A `point =` line gives the same as column=value pairs split by
// blanks, a value with blanks in double quotes ("" for a quote in it):
//
//   point = name=Voltage/L1 buffer=WORD address=0 scale=0.1 unit=V description="Voltage L1"
//
// A fault is a ConfigError at the file and row ("satec-points.csv:4: ...",
// the header being row 1) or at the configuration line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "point.h"

namespace vxhost {

// The largest point list file read.
inline constexpr std::size_t kMaxPointFileSize = 4 * 1024 * 1024;

std::vector<PointDef> parsePointCsv(std::string_view text, const std::string& fileName);
PointDef parsePointLine(std::string_view value, const std::string& fileName, int line);

// The column names, in the order of the list above.
std::vector<std::string_view> pointColumnNames();

// A `write` column: "word station=1 address=0x0010 kind=SETUP"; the fields
// are checked by the rules of every write.  Throws WriteRefused.
PointWrite parsePointWrite(std::string_view text);
// The fields of a point's write, all but the value, as its text gives them.
WriteTexts pointWriteTexts(const PointWrite& write);
// A `modbus` column for a point of this type; throws std::invalid_argument.
ModbusPlace parseModbusPlace(std::string_view text, PointType type);

}  // namespace vxhost
