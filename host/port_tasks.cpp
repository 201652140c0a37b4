#include "port_tasks.h"

#include <algorithm>

namespace vxhost {

void PortTasks::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
}

void PortTasks::runPending() {
    std::deque<Task> due;
    {
        std::lock_guard lock(mutex_);
        due.swap(tasks_);
    }
    for (Task& task : due) task();
}

bool PortTasks::idleUntil(std::chrono::steady_clock::time_point until, const StopSource& stop) {
    for (;;) {
        runPending();
        if (stop.stopRequested()) return false;
        auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        std::unique_lock lock(mutex_);
        cv_.wait_until(lock, std::min(until, now + kIdleStopCheck), [&] { return !tasks_.empty(); });
    }
}

}  // namespace vxhost
