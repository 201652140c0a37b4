#include "point_quality.h"

#include <array>

namespace vxhost {

std::string_view pointQualityName(PointQuality quality) {
    static constexpr std::array<std::string_view, 3> kNames {"good", "stale", "bad"};
    return kNames[static_cast<std::size_t>(quality)];
}

bool PointState::pollFailed(std::string reason) {
    reason_ = std::move(reason);
    if (quality_ != PointQuality::Good) return false;
    quality_ = PointQuality::Stale;
    return true;
}

void PointState::cellMismatch(const PointDef& point) {
    pollFailed("the " + std::string(valueKindName(point.buffer)) + " cell does not hold a " +
               std::string(pointTypeName(point.type)));
}

}  // namespace vxhost
