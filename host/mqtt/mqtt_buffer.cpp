#include "mqtt_buffer.h"

#include <algorithm>

namespace vxhost {
namespace {

std::size_t index(MqttKind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

// One port's open batch: its own lock, so that ports do not wait on each other.
struct alignas(64) MqttBuffer::Batch {
    std::string topic;
    int qos = 0;
    MqttBatchForm form = MqttBatchForm::Array;
    std::mutex mutex;
    std::string payload;
    // Under the lock, all three.
    std::size_t records = 0;
    std::uint64_t made = 0;
    std::uint64_t unsent = 0;
};

MqttBuffer::MqttBuffer(std::size_t capacity, std::size_t window, std::size_t batchRecords, std::size_t batchBytes)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      window_(std::clamp<std::size_t>(window, 1, capacity_)),
      // A small bound keeps several closed batches, so that it drops the oldest records, not the newest.
      batchRecords_(std::clamp<std::size_t>(batchRecords, 1, std::max<std::size_t>(capacity_ / 8, 1))),
      batchBytes_(std::max<std::size_t>(batchBytes, 1)) {}

MqttBuffer::~MqttBuffer() = default;

MqttBuffer::Batch& MqttBuffer::addBatch(std::string topic, int qos, MqttBatchForm form) {
    auto b = std::make_unique<Batch>();
    b->topic = std::move(topic);
    b->qos = qos;
    b->form = form;
    std::lock_guard lock(batchesMutex_);
    batches_.push_back(std::move(b));
    return *batches_.back();
}

void MqttBuffer::removeBatch(Batch& batch) {
    std::lock_guard list(batchesMutex_);
    auto it = std::find_if(batches_.begin(), batches_.end(), [&](const auto& b) { return b.get() == &batch; });
    if (it == batches_.end()) return;
    {
        std::lock_guard lock(batch.mutex);
        if (batch.records > 0) seal(batch);
        std::lock_guard queue(mutex_);
        MqttKindCounts& polls = kinds_[index(MqttKind::Poll)];
        polls.made += batch.made;
        polls.unsent += batch.unsent;
    }
    batches_.erase(it);
}

std::size_t MqttBuffer::batches() const {
    std::lock_guard list(batchesMutex_);
    return batches_.size();
}

void MqttBuffer::wake() {
    idle_.store(false);
    if (ready_) ready_();
}

bool MqttBuffer::makeRoom() {
    if (waiting_.empty()) return false;
    const MqttMessage& m = *waiting_.front().message;
    MqttKindCounts& k = kinds_[index(m.kind)];
    k.dropped += m.records;
    k.waiting -= m.records;
    total_ -= m.records;
    waiting_.pop_front();
    return true;
}

bool MqttBuffer::roomFor(std::size_t records, MqttKind kind) {
    while (total_.load() > capacity_ && makeRoom()) {
    }
    if (total_.load() <= capacity_) return true;
    // Everything is in flight or in open batches: the new records go.
    total_ -= records;
    kinds_[index(kind)].dropped += records;
    return false;
}

void MqttBuffer::enqueue(MqttMessage message) {
    kinds_[index(message.kind)].waiting += message.records;
    waiting_.push_back(Outgoing {next_++, std::make_shared<const MqttMessage>(std::move(message))});
}

void MqttBuffer::seal(Batch& b) {
    std::size_t records = b.records;
    std::size_t size = b.payload.size();
    if (b.form == MqttBatchForm::Array) b.payload += ']';
    {
        std::lock_guard lock(mutex_);
        enqueue(MqttMessage {b.topic, std::move(b.payload), b.qos, false, MqttKind::Poll, records});
    }
    b.records = 0;
    b.payload = std::string();
    b.payload.reserve(std::min(batchBytes_, size + size / 4 + 64));
}

void MqttBuffer::append(Batch& b, std::string_view record) {
    bool full = false;
    {
        std::lock_guard lock(b.mutex);
        ++b.made;
        if (b.qos == 0 && !online_.load(std::memory_order_relaxed)) {
            ++b.unsent;
            return;
        }
        if (total_.fetch_add(1) + 1 > capacity_) {
            std::lock_guard queue(mutex_);
            if (!roomFor(1, MqttKind::Poll)) return;
        }
        // The separator before the record and, in an array, the bracket that closes it.
        const std::size_t more = b.form == MqttBatchForm::Array ? 2 : 1;
        if (b.records > 0 && b.payload.size() + more + record.size() > batchBytes_) seal(b);
        if (b.records > 0) b.payload += b.form == MqttBatchForm::Array ? ',' : '\n';
        else if (b.form == MqttBatchForm::Array) b.payload += '[';
        b.payload += record;
        ++b.records;
        if (!anyOpen_.load(std::memory_order_relaxed)) anyOpen_.store(true);
        if (b.records >= batchRecords_ || b.payload.size() + more - 1 >= batchBytes_) {
            seal(b);
            full = true;
        }
    }
    // Enough waits, or the sender sleeps with nothing to do; otherwise its period takes the record.
    if ((full && online_.load()) || (idle_.load() && idle_.exchange(false))) wake();
}

void MqttBuffer::push(MqttMessage message) {
    {
        std::lock_guard lock(mutex_);
        MqttKindCounts& k = kinds_[index(message.kind)];
        k.made += message.records;
        if (message.qos == 0 && !online_.load()) {
            k.unsent += message.records;
            return;
        }
        total_ += message.records;
        if (total_.load() > capacity_ && !roomFor(message.records, message.kind)) return;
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
    const MqttMessage& m = *it->second;
    MqttKindCounts& k = kinds_[index(m.kind)];
    k.delivered += m.records;
    ++k.messages;
    k.waiting -= m.records;
    total_ -= m.records;
    inFlight_.erase(it);
}

void MqttBuffer::refused(std::uint64_t sequence) {
    std::lock_guard lock(mutex_);
    auto it = inFlight_.find(sequence);
    if (it == inFlight_.end()) return;
    const MqttMessage& m = *it->second;
    MqttKindCounts& k = kinds_[index(m.kind)];
    k.refused += m.records;
    k.waiting -= m.records;
    total_ -= m.records;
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

MqttCounts MqttBuffer::counts() const {
    // Every batch held, then the queue: no record is between two places meanwhile.
    std::lock_guard list(batchesMutex_);
    std::vector<std::unique_lock<std::mutex>> held;
    held.reserve(batches_.size());
    for (const auto& b : batches_) held.emplace_back(b->mutex);
    std::lock_guard lock(mutex_);
    MqttCounts c;
    c.kinds = kinds_;
    MqttKindCounts& polls = c.kinds[index(MqttKind::Poll)];
    for (const auto& b : batches_) {
        polls.made += b->made;
        polls.unsent += b->unsent;
        polls.waiting += b->records;
    }
    for (const MqttKindCounts& k : c.kinds) {
        c.delivered += k.delivered;
        c.messages += k.messages;
        c.dropped += k.dropped;
        c.unsent += k.unsent;
        c.refused += k.refused;
        c.waiting += k.waiting;
    }
    return c;
}

}  // namespace vxhost
