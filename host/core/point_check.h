// A port's points checked against the port.  At load (checkPoints): each
// point's cell lies in its buffer, no two points share a name (case aside)
// or a Modbus register.  Once the port's plug-in has said which cells its
// scan methods store (askCells, point_cells.h), checkPointCells: each point's
// cell is stored by a scan method; it fills each point's methods.  A fault is
// a ConfigError at the point's row or line.
#pragma once

#include <vector>

#include "config.h"

namespace vxhost {

void checkPoints(const PortConfig& port, const std::vector<PointDef>& points);
void checkPointCells(const PortConfig& port, std::vector<PointDef>& points);

}  // namespace vxhost
