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
    // Asked before every poll: with nothing waiting, no queue is made (a new
    // deque allocates).
    std::unique_lock lock(mutex_);
    if (tasks_.empty()) return;
    std::deque<Task> due;
    due.swap(tasks_);
    lock.unlock();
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
