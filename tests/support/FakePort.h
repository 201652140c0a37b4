// A port handle of the tests' own (face/port_handle.h): what a face knows of
// a port, with the tally and the values the test keeps as the port's thread
// would, a poll's values before the tally that makes them fresh.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "port_handle.h"
#include "write_checker.h"

namespace vxhost::test {

// A port's info with every buffer of the default size.
inline PortInfo portInfo(std::string name, int number, std::vector<MethodInfo> methods, std::string title = "Driver",
                         std::string device = "/dev/null") {
    PortInfo info;
    info.name = std::move(name);
    info.number = number;
    info.title = std::move(title);
    info.device = std::move(device);
    info.methods = std::move(methods);
    info.bufferSizes.fill(65536);
    info.writeWait = std::chrono::seconds(30);
    return info;
}

class FakePort final : public PortHandle {
public:
    explicit FakePort(PortInfo info, const WriteChecker& rules = plainWrites(), std::vector<PointInfo> points = {},
                      PortPoints::WriteMaker pointWrites = {})
        : info_(std::move(info)),
          tally_(info_.methods.size()),
          values_(info_.bufferSizes),
          points_(std::move(points), std::move(pointWrites)),
          rules_(rules) {}

    const PortInfo& info() const override { return info_; }
    const PortTally& tally() const override { return tally_; }
    const PortValues& values() const override { return values_; }
    const PortPoints& points() const override { return points_; }
    // As the port's thread publishes its points after a poll.
    void pointsResolved(std::span<const std::pair<std::size_t, PointReading>> readings) { points_.publish(readings); }
    const WriteChecker& writes() const override { return rules_; }

    // As the port's thread does after a poll, and after a write.
    void polled(const PollReport& poll) {
        values_.publish(poll.changes, poll.method, poll.cycle, poll.start);
        tally_.count(poll);
    }
    void wrote(const WriteReport& write) { values_.publish(write.changes, -1, 0, write.start); }
    void setLine(LineState state) { tally_.setLine(state); }

private:
    PortInfo info_;
    PortTally tally_;
    PortValues values_;
    PortPoints points_;
    const WriteChecker& rules_;
};

}  // namespace vxhost::test
