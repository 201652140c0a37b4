// Work handed to a port from another thread (a write asked for through the
// web view), run on the port's polling thread between two polls, so that it
// never overlaps a read or another write of the same port.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "stop.h"

namespace vxhost {

// How often a port waiting for its next cycle looks at the stop request.
inline constexpr std::chrono::milliseconds kIdleStopCheck {50};

class PortTasks {
public:
    using Task = std::function<void()>;

    // From any thread.
    void post(Task task);

    // On the port's thread: runs the tasks posted so far, in order.
    void runPending();
    // On the port's thread, between cycles: runs tasks as they come until
    // `until` has passed or a stop is requested; false when stopped.
    bool idleUntil(std::chrono::steady_clock::time_point until, const StopSource& stop);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    // Whether tasks_ may hold work: runPending, asked before every poll, looks
    // here before it takes the lock.
    std::atomic<bool> posted_ {false};
};

}  // namespace vxhost
