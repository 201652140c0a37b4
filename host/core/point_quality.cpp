#include "point_quality.h"

#include <array>

#include "point_value.h"

namespace vxhost {

std::string_view pointQualityName(PointQuality quality) {
    static constexpr std::array<std::string_view, 3> kNames {"good", "stale", "bad"};
    return kNames[static_cast<std::size_t>(quality)];
}

bool PointState::good(const PointDef& point, PointValue value, Clock::time_point when) {
    const bool report = quality_ != PointQuality::Good || !reported_ || changedEnough(point, *reported_, value);
    if (report) reported_ = value;
    value_ = std::move(value);
    goodTime_ = when;
    quality_ = PointQuality::Good;
    reason_.clear();
    return report;
}

bool PointState::pollFailed(std::string reason) {
    reason_ = std::move(reason);
    if (quality_ != PointQuality::Good) return false;
    quality_ = PointQuality::Stale;
    return true;
}

bool resolvePoint(const PointDef& point, PointState& state, const Value& cell, PointState::Clock::time_point when) {
    std::optional<PointValue> value = pointValue(point, cell);
    if (!value) {
        state.pollFailed("the " + std::string(valueKindName(point.buffer)) + " cell does not hold a " +
                         std::string(pointTypeName(point.type)));
        return false;
    }
    return state.good(point, std::move(*value), when);
}

}  // namespace vxhost
