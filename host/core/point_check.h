// A port's points checked against the port: each point's cell lies in its
// buffer and is stored by a scan method (point_cells.h), no two points share
// a name (case aside) or a Modbus register.  Fills each point's methods.  A
// fault is a ConfigError at the point's row or line.
#pragma once

#include <vector>

#include "config.h"

namespace vxhost {

void checkPoints(const PortConfig& port, std::vector<PointDef>& points);

}  // namespace vxhost
