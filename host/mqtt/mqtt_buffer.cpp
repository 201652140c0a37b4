#include "mqtt_buffer.h"

#include <algorithm>

namespace vxhost {

MqttBuffer::MqttBuffer(std::size_t capacity, std::size_t window, std::size_t batch, std::chrono::milliseconds delay)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      window_(std::clamp<std::size_t>(window, 1, capacity_)),
      batch_(std::clamp<std::size_t>(batch, 1, window_)),
      delay_(delay) {}

bool MqttBuffer::ready(std::chrono::steady_clock::time_point now) const {
    if (woken_) return true;
    if (!online_ || waiting_.empty() || inFlight_.size() >= window_) return false;
    return waiting_.size() >= batch_ || now - waiting_.front().queued >= delay_;
}

void MqttBuffer::push(MqttMessage message) {
    bool ready = false;
    {
        std::lock_guard lock(mutex_);
        if (!online_ && message.qos == 0) {
            ++counts_.unsent;
            return;
        }
        if (size() >= capacity_) {
            ++counts_.dropped;
            if (waiting_.empty()) return;  // all in flight: the new one goes
            waiting_.pop_front();
        }
        waiting_.push_back(Outgoing {next_++, std::move(message), std::chrono::steady_clock::now()});
        // One wake-up per batch; a lone message goes when its delay is up.
        ready = online_ && inFlight_.size() < window_ && (waiting_.size() == batch_ || delay_.count() == 0);
    }
    if (ready) cv_.notify_one();
}

std::vector<MqttBuffer::Outgoing> MqttBuffer::take(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    for (auto now = std::chrono::steady_clock::now(); !ready(now) && now < until; now = std::chrono::steady_clock::now()) {
        auto wake = until;
        if (online_ && !waiting_.empty()) {
            if (inFlight_.size() >= window_) windowFull_ = true;
            else wake = std::min(wake, waiting_.front().queued + delay_);
        }
        cv_.wait_until(lock, wake);
    }
    woken_ = false;
    std::vector<Outgoing> out;
    if (!online_) return out;
    while (!waiting_.empty() && inFlight_.size() < window_) {
        Outgoing& o = waiting_.front();
        inFlight_.emplace(o.sequence, o.message);
        out.push_back(std::move(o));
        waiting_.pop_front();
    }
    return out;
}

void MqttBuffer::delivered(std::uint64_t sequence) {
    bool ready = false;
    {
        std::lock_guard lock(mutex_);
        // A late word about a message already put back is no delivery: it goes again.
        if (inFlight_.erase(sequence) == 0) return;
        ++counts_.delivered;
        // A sender held up by a full window goes on once half of it is free.
        ready = windowFull_ && inFlight_.size() <= window_ / 2;
        if (ready) windowFull_ = false;
    }
    if (ready) cv_.notify_one();
}

void MqttBuffer::retry(std::uint64_t sequence) {
    {
        std::lock_guard lock(mutex_);
        auto it = inFlight_.find(sequence);
        if (it == inFlight_.end()) return;
        auto at = std::find_if(waiting_.begin(), waiting_.end(), [&](const Outgoing& o) { return o.sequence > sequence; });
        waiting_.insert(at, Outgoing {sequence, std::move(it->second)});
        inFlight_.erase(it);
    }
    cv_.notify_one();
}

void MqttBuffer::setOnline(bool online) {
    {
        std::lock_guard lock(mutex_);
        online_ = online;
        if (!online) {
            // Back in front, newest first so that the oldest ends up first.
            for (auto it = inFlight_.rbegin(); it != inFlight_.rend(); ++it)
                waiting_.push_front(Outgoing {it->first, std::move(it->second)});
            inFlight_.clear();
        }
    }
    cv_.notify_all();
}

void MqttBuffer::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    cv_.notify_all();
}

MqttCounts MqttBuffer::counts() const {
    std::lock_guard lock(mutex_);
    MqttCounts c = counts_;
    c.waiting = size();
    return c;
}

bool MqttBuffer::empty() const {
    std::lock_guard lock(mutex_);
    return size() == 0;
}

}  // namespace vxhost
