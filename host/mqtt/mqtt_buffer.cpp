#include "mqtt_buffer.h"

#include <algorithm>

namespace vxhost {

// One port's open batch: its own lock, so that ports do not wait on each other.
struct alignas(64) MqttBuffer::Batch {
    std::string topic;
    int qos = 0;
    std::mutex mutex;
    std::string payload;
    std::atomic<std::size_t> records {0};  // written under the lock, read by counts() without it
};

MqttBuffer::MqttBuffer(std::size_t capacity, std::size_t window, std::size_t batchRecords, std::size_t batchBytes)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      window_(std::clamp<std::size_t>(window, 1, capacity_)),
      // A small bound keeps several closed batches, so that it drops the oldest records, not the newest.
      batchRecords_(std::clamp<std::size_t>(batchRecords, 1, std::max<std::size_t>(capacity_ / 8, 1))),
      batchBytes_(std::max<std::size_t>(batchBytes, 1)) {}

MqttBuffer::~MqttBuffer() = default;

MqttBuffer::Batch& MqttBuffer::addBatch(std::string topic, int qos) {
    auto b = std::make_unique<Batch>();
    b->topic = std::move(topic);
    b->qos = qos;
    std::lock_guard lock(batchesMutex_);
    batches_.push_back(std::move(b));
    return *batches_.back();
}

void MqttBuffer::wake() {
    idle_.store(false);
    if (ready_) ready_();
}

bool MqttBuffer::makeRoom() {
    if (waiting_.empty()) return false;
    std::size_t records = waiting_.front().message->records;
    counts_.dropped += records;
    held_ -= records;
    waiting_.pop_front();
    return true;
}

void MqttBuffer::enqueue(MqttMessage message) {
    waiting_.push_back(Outgoing {next_++, std::make_shared<const MqttMessage>(std::move(message))});
}

void MqttBuffer::seal(Batch& b) {
    std::size_t records = b.records;
    std::size_t size = b.payload.size();
    {
        std::lock_guard lock(mutex_);
        held_ += records;
        enqueue(MqttMessage {b.topic, std::move(b.payload), b.qos, false, records});
    }
    b.records = 0;
    b.payload = std::string();
    b.payload.reserve(std::min(batchBytes_, size + size / 4 + 64));
}

void MqttBuffer::append(Batch& b, std::string_view record) {
    if (b.qos == 0 && !online_.load(std::memory_order_relaxed)) {
        ++unsent_;
        return;
    }
    bool full = false;
    {
        std::lock_guard lock(b.mutex);
        if (held_.load(std::memory_order_relaxed) + b.records >= capacity_) {
            std::lock_guard queue(mutex_);
            if (held_.load() + b.records >= capacity_ && !makeRoom()) {
                ++counts_.dropped;  // all in flight: the new one goes
                return;
            }
        }
        if (b.records > 0 && b.payload.size() + 1 + record.size() > batchBytes_) seal(b);
        if (b.records > 0) b.payload += '\n';
        b.payload += record;
        b.records.store(b.records.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        if (!anyOpen_.load(std::memory_order_relaxed)) anyOpen_.store(true);
        if (b.records >= batchRecords_ || b.payload.size() >= batchBytes_) {
            seal(b);
            full = true;
        }
    }
    // Enough waits, or the sender sleeps with nothing to do; otherwise its period takes the record.
    if ((full && online_.load()) || (idle_.load() && idle_.exchange(false))) wake();
}

void MqttBuffer::push(MqttMessage message) {
    if (message.qos == 0 && !online_.load()) {
        ++unsent_;
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (held_.load() >= capacity_ && !makeRoom()) {
            counts_.dropped += message.records;  // all in flight or open: the new one goes
            return;
        }
        held_ += message.records;
        enqueue(std::move(message));
    }
    if (idle_.load() && idle_.exchange(false)) wake();
}

void MqttBuffer::close() {
    // Cleared first: a record that comes after its batch was looked at sets it again.
    anyOpen_.store(false);
    std::lock_guard list(batchesMutex_);
    for (auto& b : batches_) {
        std::lock_guard lock(b->mutex);
        if (b->records > 0) seal(*b);
    }
}

std::vector<MqttBuffer::Outgoing> MqttBuffer::take() {
    std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
    auto it = inFlight_.find(sequence);
    // A late word about a message already put back is no delivery: it goes again.
    if (it == inFlight_.end()) return;
    counts_.delivered += it->second->records;
    ++counts_.messages;
    held_ -= it->second->records;
    inFlight_.erase(it);
}

void MqttBuffer::refused(std::uint64_t sequence) {
    std::lock_guard lock(mutex_);
    auto it = inFlight_.find(sequence);
    if (it == inFlight_.end()) return;
    counts_.refused += it->second->records;
    held_ -= it->second->records;
    inFlight_.erase(it);
}

void MqttBuffer::retry(std::uint64_t sequence) {
    std::lock_guard lock(mutex_);
    auto it = inFlight_.find(sequence);
    if (it == inFlight_.end()) return;
    auto at = std::find_if(waiting_.begin(), waiting_.end(), [&](const Outgoing& o) { return o.sequence > sequence; });
    waiting_.insert(at, Outgoing {sequence, std::move(it->second)});
    inFlight_.erase(it);
}

void MqttBuffer::setOnline(bool online) {
    std::lock_guard lock(mutex_);
    online_ = online;
    if (!online) {
        // Back in front, newest first so that the oldest ends up first.
        for (auto it = inFlight_.rbegin(); it != inFlight_.rend(); ++it)
            waiting_.push_front(Outgoing {it->first, std::move(it->second)});
        inFlight_.clear();
    }
}

bool MqttBuffer::sendable() const {
    std::lock_guard lock(mutex_);
    return online_ && !waiting_.empty() && inFlight_.size() < window_;
}

bool MqttBuffer::idle() {
    idle_.store(true);
    if (anyOpen_.load() || sendable()) {
        idle_.store(false);
        return false;
    }
    return true;
}

std::size_t MqttBuffer::openRecords() const {
    std::size_t n = 0;
    std::lock_guard list(batchesMutex_);
    for (const auto& b : batches_) n += b->records.load(std::memory_order_relaxed);
    return n;
}

MqttCounts MqttBuffer::counts() const {
    std::size_t open = openRecords();
    std::lock_guard lock(mutex_);
    MqttCounts c = counts_;
    c.unsent = unsent_.load();
    c.waiting = held_.load() + open;
    return c;
}

bool MqttBuffer::empty() const { return held_.load() == 0 && openRecords() == 0; }

}  // namespace vxhost
