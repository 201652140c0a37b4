#include "poller.h"

#include <atomic>
#include <thread>

namespace vxhost {

PollSummary runPolling(const std::vector<Port*>& ports, const PollOptions& options, Output& output, StopSource& stop) {
    std::atomic<long> polls {0};
    std::atomic<long> failed {0};
    std::vector<std::thread> threads;
    threads.reserve(ports.size());
    for (Port* port : ports) {
        threads.emplace_back([&, port] {
            auto next = std::chrono::steady_clock::now();
            for (long cycle = 1; options.count == 0 || cycle <= options.count; ++cycle) {
                CycleReport report = port->runCycle(cycle, stop, [&](const PollReport& p) {
                    ++polls;
                    if (p.result != VX_RESULT_DONE) ++failed;
                    output.poll(p);
                });
                if (report.polls.size() == port->config().methods.size()) output.cycle(report);
                if (stop.stopRequested()) break;
                if (options.count != 0 && cycle == options.count) break;
                next += options.interval;
                auto now = std::chrono::steady_clock::now();
                if (next < now) next = now;
                // A cycle that is already due starts at once: waiting on the stop
                // signal costs a sleep and a wake-up even with its time passed.
                // While it waits the port runs the work handed to it.
                if (next > now && !port->tasks().idleUntil(next, stop)) break;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    return {polls.load(), failed.load()};
}

}  // namespace vxhost
