#include "poller.h"

#include <atomic>
#include <functional>
#include <thread>

#include "format.h"

namespace vxhost {

PollSummary runPolling(const std::vector<Port*>& ports, const PollOptions& options, Output& output, StopSource& stop) {
    // Each port's thread counts into its own tallies.
    std::vector<std::vector<MethodTally>> tallies(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i)
        for (const ScanMethodConfig& m : ports[i]->config().methods) {
            MethodTally t;
            t.port = ports[i]->config().name;
            t.method = m.index;
            t.stationName = m.stationName;
            t.kind = m.dataType;
            tallies[i].push_back(std::move(t));
        }
    std::vector<std::thread> threads;
    threads.reserve(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        Port* port = ports[i];
        std::vector<MethodTally>& tally = tallies[i];
        threads.emplace_back([&, port] {
            // Made once: a std::function of this size allocates.
            const std::function<void(const PollReport&)> onPoll = [&](const PollReport& p) {
                MethodTally& t = tally.at(static_cast<std::size_t>(p.method));
                ++t.polls;
                if (p.result == VX_RESULT_DONE) ++t.ok;
                ++t.results[p.result];
                if (resultHasErrorText(p.result)) t.lastError = p.error;
                output.poll(p);
                if (output.closed()) stop.request();
            };
            auto next = std::chrono::steady_clock::now();
            for (long cycle = 1; options.count == 0 || cycle <= options.count; ++cycle) {
                const CycleReport& report = port->runCycle(cycle, stop, onPoll);
                if (report.polls.size() == port->config().methods.size()) output.cycle(report);
                if (output.closed()) stop.request();
                if (stop.stopRequested()) break;
                if (options.count != 0 && cycle == options.count) break;
                next += options.interval;
                auto now = std::chrono::steady_clock::now();
                if (next < now) next = now;
                // A cycle that is already due starts at once: waiting on the stop
                // signal costs a sleep and a wake-up even with its time passed.
                // While it waits the port runs the work handed to it.
                if (next > now) {
                    output.flush();
                    if (!port->tasks().idleUntil(next, stop)) break;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    output.flush();
    PollSummary summary;
    for (auto& port : tallies) {
        for (MethodTally& t : port) {
            summary.polls += t.polls;
            summary.failed += t.polls - t.ok;
            summary.methods.push_back(std::move(t));
        }
    }
    return summary;
}

std::vector<std::string> formatSummary(const PollSummary& s) {
    std::vector<std::string> lines;
    lines.push_back("summary: " + std::to_string(s.polls) + " poll(s), " + std::to_string(s.polls - s.failed) + " ok, " +
                    std::to_string(s.failed) + " failed");
    for (const MethodTally& t : s.methods) {
        std::string line = "  port " + t.port + " #" + std::to_string(t.method) + " " + t.stationName + " " + t.kind +
                           ": " + std::to_string(t.polls) + " poll(s), " + std::to_string(t.ok) + " ok";
        for (const auto& [code, n] : t.results)
            if (code != VX_RESULT_DONE)
                line += ", " + std::to_string(code) + " " + std::string(resultMeaning(code)) + ": " + std::to_string(n);
        if (!t.lastError.empty()) line += "; last error: " + indentContinuation(t.lastError, "    ");
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace vxhost
