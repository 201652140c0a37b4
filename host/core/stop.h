// A stop request shared by the polling threads, with an interruptible sleep,
// and a watcher that turns SIGINT / SIGTERM into a stop request.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

namespace vxhost {

class StopSource {
public:
    // A stop of `parent` is a stop of this one too (seen by stopRequested()).
    explicit StopSource(const StopSource* parent = nullptr) : parent_(parent) {}
    void request();
    bool stopRequested() const {
        return stop_.load(std::memory_order_relaxed) || (parent_ != nullptr && parent_->stopRequested());
    }
    // Sleeps until the time passes or a stop is requested; false when stopped.
    bool sleepUntil(std::chrono::steady_clock::time_point until);

private:
    const StopSource* parent_;
    std::atomic<bool> stop_ {false};
    std::mutex mutex_;
    std::condition_variable cv_;
};

// While it lives, SIGINT and SIGTERM are blocked in the creating thread (and
// in every thread started after it) and a watcher thread turns them into
// stop.request(); with `onHangup`, SIGHUP too is taken, and calls it (on the
// watcher's thread: it must return at once).  `onStop` is called on the
// watcher's thread right after a stop request it made (it must return at
// once).  Create it before starting the polling threads.
class SignalWatcher {
public:
    explicit SignalWatcher(StopSource& stop, std::function<void()> onHangup = {}, std::function<void()> onStop = {});
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;
    // The signal that stopped the run, or 0.
    int signal() const { return signal_.load(); }

private:
    StopSource& stop_;
    std::function<void()> onHangup_;
    std::function<void()> onStop_;
    sigset_t old_ {};
    std::atomic<bool> done_ {false};
    std::atomic<int> signal_ {0};
    std::thread thread_;
};

}  // namespace vxhost
