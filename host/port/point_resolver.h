// A port's points on its thread: each point's state (point_quality.h), fed
// after each poll with the cells of the scan method that polled, and
// published to the faces (face/points.h).
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "point.h"
#include "point_quality.h"
#include "points.h"
#include "port_values.h"
#include "reports.h"

namespace vxhost {

// What the faces know of a point list.
std::vector<PointInfo> pointInfos(const std::vector<PointDef>& defs);

class PointResolver {
public:
    PointResolver(std::vector<PointDef> defs, std::size_t methods);

    const std::vector<PointDef>& defs() const { return defs_; }

    // After a poll, its cells published to `values`: the points of its scan
    // method good (a finished poll on an open line, from the cells as
    // stored) or stale (the poll's result, or the line lost), then published.
    void resolve(const PollReport& poll, const PortValues& values, PortPoints& out);

private:
    std::vector<PointDef> defs_;
    std::vector<PointState> states_;
    std::vector<std::vector<std::size_t>> byMethod_;
    std::vector<std::pair<std::size_t, PointReading>> scratch_;
};

}  // namespace vxhost
