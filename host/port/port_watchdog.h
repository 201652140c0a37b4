// The service manager's watchdog, kept alive by the polling threads' progress:
// while every port of the run (HostRun) is waiting or busy for no longer
// than its time-outs allow, a keep-alive goes out each interval; a port stuck
// in one poll or write stops them (the service manager then restarts vxhost),
// and is reported once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "host_run.h"
#include "log.h"

namespace vxhost {

class PortWatchdog {
public:
    // No thread when `interval` is zero (no watchdog asked for).
    PortWatchdog(std::chrono::microseconds interval, Log& log, const HostRun& run);
    ~PortWatchdog();
    PortWatchdog(const PortWatchdog&) = delete;
    PortWatchdog& operator=(const PortWatchdog&) = delete;

    // One look at the ports: true when none is stuck (a keep-alive is due);
    // a port newly found stuck is reported.
    bool check();

private:
    Log& log_;
    const HostRun& run_;
    std::set<std::string> stuck_;  // reported, not yet going again
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace vxhost
