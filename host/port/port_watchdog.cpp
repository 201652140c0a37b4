#include "port_watchdog.h"

#include <algorithm>
#include <vector>

#include "port.h"
#include "service_manager.h"

namespace vxhost {

PortWatchdog::PortWatchdog(std::chrono::microseconds interval, Log& log, const HostRun& run) : log_(log), run_(run) {
    if (interval.count() <= 0) return;
    thread_ = std::thread([this, interval] {
        std::unique_lock lock(mutex_);
        while (!done_) {
            lock.unlock();
            if (check()) service::notifyAlive();
            lock.lock();
            cv_.wait_for(lock, interval, [&] { return done_; });
        }
    });
}

PortWatchdog::~PortWatchdog() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool PortWatchdog::check() {
    std::int64_t now = Port::activityClock();
    std::vector<std::string> stuck;
    run_.withRunningPorts([&](const std::vector<Port*>& ports) {
        for (Port* p : ports)
            if (p->stalled(now)) stuck.push_back(p->config().name);
    });
    for (const std::string& name : stuck)
        if (stuck_.insert(name).second)
            log_.notice("port " + name + ": stuck in one poll or write for longer than its time-outs allow; "
                           "the service watchdog is no longer kept alive",
                           LogLevel::Error);
    std::erase_if(stuck_, [&](const std::string& name) { return std::find(stuck.begin(), stuck.end(), name) == stuck.end(); });
    return stuck.empty();
}

}  // namespace vxhost
