// The read cycle of a port: each scan method through ProtocolRead with its
// state byte until a final result, then what it stored.
#include <algorithm>

#include "port.h"

namespace vxhost {

PollReport Port::poll(int index, long cycle, const StopSource& stop) {
    const ScanMethodConfig& m = config_.methods.at(static_cast<std::size_t>(index));
    PollReport report;
    report.port = config_.name;
    report.portNumber = config_.number;
    report.cycle = cycle;
    report.method = index;
    report.stationName = m.stationName;
    report.station = m.station;
    report.dataType = m.dataType;
    std::uint64_t refusedBefore = buffers().refusedStores();
    report.start = Clock::now();
    auto began = std::chrono::steady_clock::now();

    // A plug-in that never finishes would hold the port for ever; give it the
    // read time-out twice over and some more, then leave the poll in progress.
    auto limit = began + std::chrono::seconds(2 * std::max(config_.readTimeout, 1) + 5);
    // Without a trace, received bytes are only handed out: the callbacks
    // take them from the line's buffer themselves.
    setPlainLine(output_.tracing() ? nullptr : &keeper_.line());
    unsigned char state = 0;
    int result = api_.ProtocolRead(record_, &state, index);
    keeper_.reportLoss();
    while (result == VX_RESULT_CONTINUE && !stop.stopRequested()) {
        if (std::chrono::steady_clock::now() > limit) {
            output_.notice("port " + config_.name + ": scan method " + std::to_string(index) +
                           " still in progress after the read time-out; abandoned");
            break;
        }
        keeper_.line().waitReadable(kReadSlice);
        // The records of earlier polls do not wait for a slow reply.
        output_.flushDue();
        keeper_.reportLoss();
        result = api_.ProtocolRead(record_, &state, index);
        keeper_.reportLoss();
    }
    trace_.flushAll();
    report.result = result;
    report.durationMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    report.line = keeper_.line().state();
    if (resultHasErrorText(result)) report.error = errorText();
    report.changes = buffers().takeChanges();
    report.refused = buffers().refusedStores() - refusedBefore;
    return report;
}

const CycleReport& Port::runCycle(long cycle, const StopSource& stop,
                                  const std::function<void(const PollReport&)>& onPoll) {
    CycleReport& report = cycle_;  // port, number, driver and framing set once
    if (report.device != keeper_.line().settings().device) report.device = keeper_.line().settings().device;
    report.line = keeper_.line().state();
    report.cycle = cycle;
    report.time = Clock::now();
    report.polls.clear();
    for (int i = 0; i < static_cast<int>(config_.methods.size()) && !stop.stopRequested(); ++i) {
        tasks_.runPending();
        keeper_.maintain();
        PollReport p = poll(i, cycle, stop);
        if (stop.stopRequested() && p.result == VX_RESULT_CONTINUE) break;
        if (onPoll) onPoll(p);
        report.polls.push_back(std::move(p));
    }
    return report;
}

}  // namespace vxhost
