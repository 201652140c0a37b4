/*
 * Keeps the run's shared state behind one mutex, which each method but current() holds for its
 * whole body, callbacks included.
 */
#include "run_status.h"

namespace vxhost {

RunStatus& RunStatus::current() {
    static RunStatus status;
    return status;
}

void RunStatus::setPorts(std::vector<Port*> ports) {
    std::lock_guard lock(mutex_);
    ports_ = std::move(ports);
}

void RunStatus::withPorts(const std::function<void(const std::vector<Port*>&)>& f) const {
    std::lock_guard lock(mutex_);
    // The lock is held during the call, so `f` must not call back into this object: the mutex is
    // not recursive.
    f(ports_);
}

void RunStatus::countReload(bool applied) {
    std::lock_guard lock(mutex_);
    ++(applied ? applied_ : refused_);
}

std::uint64_t RunStatus::reloads(bool applied) const {
    std::lock_guard lock(mutex_);
    return applied ? applied_ : refused_;
}

void RunStatus::setPublisher(std::function<PublisherCounts()> counts) {
    std::lock_guard lock(mutex_);
    publisher_ = std::move(counts);
}

std::optional<PublisherCounts> RunStatus::publisher() const {
    std::lock_guard lock(mutex_);
    if (!publisher_) return std::nullopt;
    return publisher_();
}

}  // namespace vxhost
