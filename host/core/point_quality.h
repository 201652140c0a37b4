// A point's quality, as OPC-minded SCADAs take it:
//   good   the last poll of its scan method stored its value;
//   stale  that poll failed, or the port's line is lost: the last good value,
//          its time and the reason stay;
//   bad    never polled good.
// PointState is the state of one point, fed with the outcome of each poll of
// its scan method; it remembers the value last reported, for the faces that
// report by exception (the deadband).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "point_value.h"

namespace vxhost {


class PointState {
public:
    using Clock = std::chrono::system_clock;

    // A good poll stored `value` at `when`.  True when it counts as new for a
    // face that reports by exception: the first good value, good again after
    // stale, or a change beyond the deadband since the value last reported
    // (which it then becomes).
    bool good(const PointDef& point, PointValue value, Clock::time_point when) {
        value_ = std::move(value);
        return settle(point, when);
    }
    // The same with the value of the point's cell (resolvePoint).
    bool goodCell(const PointDef& point, const Value& cell, Clock::time_point when) {
        if (!pointValueInto(point, cell, value_)) {
            cellMismatch(point);
            return false;
        }
        return settle(point, when);
    }
    // A poll of the point's scan method failed (`reason`: its result and
    // text), or its line is lost: good turns stale, keeping the last value and
    // its time; bad stays bad.  True when the quality changed.
    bool pollFailed(std::string reason);
    bool lineLost(std::string_view reason) { return pollFailed("line lost: " + std::string(reason)); }

    PointQuality quality() const { return quality_; }
    // The last good value and its time; none (null) while bad.
    const PointValue* value() const { return quality_ == PointQuality::Bad ? nullptr : &value_; }
    Clock::time_point goodTime() const { return goodTime_; }
    // Why the point is stale (or still bad); empty while good.
    const std::string& reason() const { return reason_; }

private:
    bool settle(const PointDef& point, Clock::time_point when) {
        const bool report = quality_ != PointQuality::Good || !reported_ || changedEnough(point, reportedValue_, value_);
        if (report) {
            copyValue(reportedValue_, value_);
            reported_ = true;
        }
        goodTime_ = when;
        quality_ = PointQuality::Good;
        if (!reason_.empty()) reason_.clear();
        return report;
    }
    // A number into a number of the same kind, without the variant's
    // generic assignment.
    static void copyValue(PointValue& to, const PointValue& from) {
        if (const double* d = std::get_if<double>(&from)) point_detail::put<double>(to, *d);
        else if (const std::int64_t* i = std::get_if<std::int64_t>(&from)) point_detail::put<std::int64_t>(to, *i);
        else if (const bool* b = std::get_if<bool>(&from)) point_detail::put<bool>(to, *b);
        else to = from;
    }
    void cellMismatch(const PointDef& point);

    PointQuality quality_ = PointQuality::Bad;
    PointValue value_;           // the last good value, unless bad
    PointValue reportedValue_;  // the value last reported
    bool reported_ = false;
    Clock::time_point goodTime_ {};
    std::string reason_;
};

// The point after a good poll of its scan method: its cell's value converted
// and taken.  A cell of another kind than the point reads fails the point
// (that cannot come from a checked point list).  True when the value counts
// as new (PointState::good).
inline bool resolvePoint(const PointDef& point, PointState& state, const Value& cell, PointState::Clock::time_point when) {
    return state.goodCell(point, cell, when);
}

}  // namespace vxhost
