#include "port_tasks.h"

#include <algorithm>

namespace vxhost {

void PortTasks::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        posted_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
}

void PortTasks::runPending() {
    // Asked before every poll: with nothing posted, no lock is taken and no
    // queue is made (a new deque allocates).
    if (!posted_.load(std::memory_order_acquire)) return;
    std::unique_lock lock(mutex_);
    posted_.store(false, std::memory_order_relaxed);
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
