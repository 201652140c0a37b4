#include "poller.h"

#include <algorithm>
#include <functional>
#include <thread>

#include "text_forms.h"

namespace vxhost {

struct Poller::Runner {
    Runner(Port* p, const StopSource& runStop, long first)
        : port(p), name(p->config().name), leave(&runStop), firstCycle(first) {}
    Port* port;
    std::string name;
    StopSource leave;  // this port leaves the run between two polls; a stop of the run is one too
    long firstCycle;   // a port started again by a reload counts its cycles on
    long lastCycle = 0;
    std::shared_ptr<const PortTally> tally;  // the port's, kept for the summary
    std::vector<MethodSummary> methods;      // what the summary names each scan method by
    std::thread thread;
};

Poller::Poller(const PollOptions& options, RunEvents& events, StopSource& stop)
    : options_(options), events_(events), stop_(stop) {}

Poller::~Poller() {
    std::vector<Port*> all;
    for (auto& r : runners_)
        if (r->thread.joinable()) all.push_back(r->port);
    remove(all);
}

namespace {

bool sameMethod(const MethodSummary& a, const MethodSummary& b) {
    return a.port == b.port && a.method == b.method && a.stationName == b.stationName && a.kind == b.kind;
}

// Adds t's counts to its scan method's in `into` (appended when it has none).
void addCounts(std::vector<MethodSummary>& into, const MethodSummary& t) {
    auto same = std::find_if(into.begin(), into.end(), [&](const MethodSummary& s) { return sameMethod(s, t); });
    if (same == into.end()) {
        into.push_back(t);
        return;
    }
    same->polls += t.polls;
    same->ok += t.ok;
    same->retries += t.retries;
    for (const auto& [code, n] : t.results) same->results[code] += n;
    if (!t.lastError.empty()) same->lastError = t.lastError;
}

}  // namespace

void Poller::add(Port* port) {
    long first = 1;
    if (auto it = lastCycles_.find(port->config().name); it != lastCycles_.end()) first = it->second + 1;
    for (const auto& r : runners_)
        if (r->name == port->config().name) first = std::max(first, r->lastCycle + 1);
    auto runner = std::make_unique<Runner>(port, stop_, first);
    runner->tally = port->sharedTally();
    for (const ScanMethodConfig& m : port->config().methods) {
        MethodSummary s;
        s.port = port->config().name;
        s.method = m.index;
        s.stationName = m.stationName;
        s.kind = m.dataType;
        if (std::none_of(order_.begin(), order_.end(), [&](const MethodSummary& o) { return sameMethod(o, s); }))
            order_.push_back(s);
        runner->methods.push_back(std::move(s));
    }
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    Runner& r = *runner;
    runners_.push_back(std::move(runner));
    r.thread = std::thread([this, &r] {
        run(r);
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        changed_.notify_all();
    });
}

void Poller::run(Runner& r) {
    Port* port = r.port;
    // Made once: a std::function of this size allocates.
    const std::function<void(const PollReport&)> onPoll = [&](const PollReport& p) {
        events_.polled(*port, p);
        if (events_.closed()) stop_.request();
    };
    auto next = std::chrono::steady_clock::now();
    for (long n = 1; options_.count == 0 || n <= options_.count; ++n) {
        long cycle = r.firstCycle + n - 1;
        r.lastCycle = cycle;
        const CycleReport& report = port->runCycle(cycle, stop_, onPoll, r.leave);
        if (report.polls.size() == port->config().methods.size()) events_.cycled(*port, report);
        if (events_.closed()) stop_.request();
        if (r.leave.stopRequested()) break;
        if (options_.count != 0 && n == options_.count) break;
        next += options_.interval;
        auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;
        // A cycle that is already due starts at once: waiting on the stop
        // signal costs a sleep and a wake-up even with its time passed.
        // While it waits the port runs the work handed to it.
        if (next > now) {
            events_.flush();
            port->markIdle();
            if (!port->tasks().idleUntil(next, r.leave)) break;
        }
    }
    port->markIdle();
}

void Poller::remove(const std::vector<Port*>& ports) {
    std::vector<Runner*> leaving;
    for (auto& r : runners_)
        if (std::find(ports.begin(), ports.end(), r->port) != ports.end() && r->thread.joinable()) {
            r->leave.request();
            r->port->tasks().post([] {});  // ends its wait for the next cycle
            leaving.push_back(r.get());
        }
    for (Runner* r : leaving) {
        r->thread.join();
        for (const MethodSummary& t : counted(*r)) addCounts(left_, t);
        long& last = lastCycles_[r->name];
        last = std::max(last, r->lastCycle);
    }
    // The port may go now; its counts stay.
    std::erase_if(runners_, [&](const std::unique_ptr<Runner>& r) {
        return std::find(leaving.begin(), leaving.end(), r.get()) != leaving.end();
    });
}

bool Poller::waitEnded(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return running_ == 0 || woken_; });
    woken_ = false;
    return running_ == 0;
}

void Poller::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

std::vector<MethodSummary> Poller::counted(const Runner& r) {
    std::vector<MethodSummary> all;
    for (std::size_t i = 0; i < r.methods.size(); ++i) {
        MethodSummary t = r.methods[i];
        const MethodTally& counted = r.tally->method(i);
        t.polls = static_cast<long>(counted.polls());
        t.ok = static_cast<long>(counted.ok());
        t.retries = static_cast<long>(counted.retries());
        for (const auto& [code, n] : counted.results()) t.results[code] = static_cast<long>(n);
        t.lastError = counted.lastError();
        all.push_back(std::move(t));
    }
    return all;
}

PollSummary Poller::summary() const {
    PollSummary summary;
    summary.methods = order_;
    auto add = [&](const MethodSummary& t) {
        summary.polls += t.polls;
        summary.failed += t.polls - t.ok;
        summary.retries += t.retries;
        addCounts(summary.methods, t);
    };
    // A port name's runners follow each other: those that left came first.
    for (const MethodSummary& t : left_) add(t);
    for (const auto& r : runners_)
        for (const MethodSummary& t : counted(*r)) add(t);
    return summary;
}

PollSummary runPolling(const std::vector<Port*>& ports, const PollOptions& options, RunEvents& events, StopSource& stop) {
    Poller poller(options, events, stop);
    for (Port* port : ports) poller.add(port);
    while (!poller.waitEnded(std::chrono::seconds(1))) {
    }
    events.flush();
    return poller.summary();
}

std::vector<std::string> formatSummary(const PollSummary& s) {
    auto retries = [](long n) { return n == 0 ? "" : ", " + std::to_string(n) + (n == 1 ? " retry" : " retries"); };
    std::vector<std::string> lines;
    lines.push_back("summary: " + std::to_string(s.polls) + " poll(s), " + std::to_string(s.polls - s.failed) + " ok, " +
                    std::to_string(s.failed) + " failed" + retries(s.retries));
    for (const MethodSummary& t : s.methods) {
        std::string line = "  port " + t.port + " #" + std::to_string(t.method) + " " + t.stationName + " " + t.kind +
                           ": " + std::to_string(t.polls) + " poll(s), " + std::to_string(t.ok) + " ok" + retries(t.retries);
        for (const auto& [code, n] : t.results)
            if (code != VX_RESULT_DONE)
                line += ", " + std::to_string(code) + " " + std::string(resultMeaning(code)) + ": " + std::to_string(n);
        if (!t.lastError.empty()) line += "; last error: " + indentContinuation(t.lastError, "    ");
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace vxhost
