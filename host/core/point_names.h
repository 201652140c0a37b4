// The points of a port without a point list: one for each cell its scan
// methods store (point_cells.h), named
//
//   <station name>/<kind>/<BUFFER>_<address>      e.g. Meter_A/DATA/WORD_0
//
// from the first scan method that stores the cell (its station name, or
// "station<N>" when it has none, and its data type, or "method<index>"),
// each part made safe: every run of characters other than letters, digits,
// '_', '-' and '.' becomes one '_'.  The kind is shortened where the name
// would be longer than 64 characters.  Cells are unique, so the names are.
// The point has the buffer's own type, scale 1, offset 0, no unit, no write
// and no Modbus place.  At most kMaxGeneratedPoints cells of a port get a
// point, in scan-method order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config.h"

namespace vxhost {

inline constexpr std::size_t kMaxGeneratedPoints = 65536;

std::vector<PointDef> generatedPoints(const PortConfig& port);

// One part of a generated name, made safe as above; `fallback` when nothing is left.
std::string safeNamePart(std::string_view text, std::string_view fallback);
std::string generatedPointName(const ScanMethodConfig& method, ValueKind buffer, int address);

}  // namespace vxhost
