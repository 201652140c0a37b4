#include "stop.h"

#include <pthread.h>

#include <ctime>

namespace vxhost {

void StopSource::request() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
}

bool StopSource::sleepUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, until, [&] { return stop_.load(); });
    return !stop_.load();
}

SignalWatcher::SignalWatcher(StopSource& stop, std::function<void()> onHangup, std::function<void()> onStop)
    : stop_(stop), onHangup_(std::move(onHangup)), onStop_(std::move(onStop)) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (onHangup_) sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
    thread_ = std::thread([this, set] {
        while (!done_.load()) {
            timespec slice {0, 100'000'000};
            int sig = sigtimedwait(&set, nullptr, &slice);
            if (sig == SIGHUP) {
                if (!done_.load()) onHangup_();
            } else if (sig > 0 && !done_.load()) {
                signal_ = sig;
                stop_.request();
                if (onStop_) onStop_();
            }
        }
    });
}

SignalWatcher::~SignalWatcher() {
    // Wakes the watcher at once instead of at the end of its slice: the run
    // ends without waiting.  The wake-up is a SIGTERM sent to the watcher
    // thread alone, which it takes and ignores once done_ is set.
    done_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace vxhost
