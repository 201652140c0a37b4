// The faces that listen to one port (face/listener.h), called on the port's
// thread for each of its events.  A listener joins or leaves from any thread;
// an event takes the list's lock only when someone listens.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "listener.h"

namespace vxhost {

class PortListeners {
public:
    // Calls `f(listener)` for each one listening now.
    template <typename F>
    void each(F&& f) {
        if (count_.load(std::memory_order_acquire) == 0) return;
        std::lock_guard lock(mutex_);
        for (Listener* l : list_) f(*l);
    }
    bool any() const { return count_.load(std::memory_order_acquire) > 0; }
    bool wantRecord() const { return record_.load(std::memory_order_relaxed); }
    bool wantTraffic() const { return traffic_.load(std::memory_order_relaxed); }

    void add(Listener& listener) {
        std::lock_guard lock(mutex_);
        list_.push_back(&listener);
        update();
    }
    void remove(Listener& listener) {
        std::lock_guard lock(mutex_);
        std::erase(list_, &listener);
        update();
    }

private:
    void update() {
        record_ = std::any_of(list_.begin(), list_.end(), [](const Listener* l) { return l->wantsRecord(); });
        traffic_ = std::any_of(list_.begin(), list_.end(), [](const Listener* l) { return l->wantsTraffic(); });
        count_.store(list_.size(), std::memory_order_release);
    }

    std::mutex mutex_;
    std::vector<Listener*> list_;
    std::atomic<std::size_t> count_ {0};
    std::atomic<bool> record_ {false};
    std::atomic<bool> traffic_ {false};
};

// A listener's place in a port's list; it leaves when this goes, also after
// the port is gone.
class PortListening final : public Listening {
public:
    PortListening(std::shared_ptr<PortListeners> list, Listener& listener) : list_(list), listener_(listener) {
        list->add(listener);
    }
    ~PortListening() override {
        if (auto list = list_.lock()) list->remove(listener_);
    }

private:
    std::weak_ptr<PortListeners> list_;
    Listener& listener_;
};

}  // namespace vxhost
