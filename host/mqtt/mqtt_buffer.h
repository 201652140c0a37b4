// The records on their way to the broker.  Port threads put records in and
// never wait; the sender thread takes messages out in order, keeps them until
// the broker has them (for QoS 1 its acknowledgement), and puts back what was
// not acknowledged when the connection goes, so that it is sent again, in
// order, on reconnect.
//
// A record is one poll's JSON record, a port status, a value or a write
// result: the kinds are counted apart.  Poll records are gathered per port
// into batches: a batch is one message, a JSON array of the records (or, in
// the lines form, the records one a line), closed when it holds
// `batchRecords` records or `batchBytes` bytes, or when the sender closes
// every open batch on its period.  Every other record is a message of its
// own.
//
// The buffer holds at most `capacity` records, every record counted: those
// in the ports' open batches, those waiting and those sent but not yet
// acknowledged.  When a new record finds it full the oldest waiting message
// is dropped and its records counted; when nothing waits (everything is in
// flight or in open batches) the new record is dropped.  While offline, QoS
// 0 records are not kept at all (counted as unsent): QoS 0 promises nothing
// past the moment of sending.  For each kind, at every moment,
//   made = delivered + dropped + unsent + refused + waiting.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mqtt_settings.h"

namespace vxhost {

// What a message carries.
enum class MqttKind : std::uint8_t { Poll, Value, Status, WriteResult };
inline constexpr std::size_t kMqttKinds = 4;

struct MqttMessage {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retained = false;
    MqttKind kind = MqttKind::Poll;
    std::size_t records = 1;  // records in the payload
};

// One kind's records.  made = delivered + dropped + unsent + refused + waiting.
struct MqttKindCounts {
    std::uint64_t made = 0;       // handed to the buffer
    std::uint64_t delivered = 0;  // acknowledged (QoS 1) or handed to the connection (QoS 0)
    std::uint64_t messages = 0;   // the messages that delivered them
    std::uint64_t dropped = 0;    // pushed out by the bound
    std::uint64_t unsent = 0;     // QoS 0 while offline
    std::uint64_t refused = 0;    // by the connection: a message it cannot send (larger than the broker takes)
    std::uint64_t waiting = 0;    // now in the buffer, open batches and those in flight included
};

// Counted in records; the totals are over every kind.
struct MqttCounts {
    std::uint64_t delivered = 0;
    std::uint64_t messages = 0;
    std::uint64_t dropped = 0;
    std::uint64_t unsent = 0;
    std::uint64_t refused = 0;
    std::size_t waiting = 0;
    std::array<MqttKindCounts, kMqttKinds> kinds {};
    const MqttKindCounts& of(MqttKind kind) const { return kinds[static_cast<std::size_t>(kind)]; }
};

class MqttBuffer {
public:
    struct Outgoing {
        std::uint64_t sequence;
        std::shared_ptr<const MqttMessage> message;
    };

    // `window`: messages in flight at most (sent, not yet acknowledged).
    MqttBuffer(std::size_t capacity, std::size_t window, std::size_t batchRecords = 1, std::size_t batchBytes = 16 * 1024);
    ~MqttBuffer();
    MqttBuffer(const MqttBuffer&) = delete;
    MqttBuffer& operator=(const MqttBuffer&) = delete;

    // Called from a port thread when the sender has something to do: the
    // first record after it fell idle, or a batch that filled up.  Set before
    // any record comes; it must not wait.
    void onReady(std::function<void()> ready) { ready_ = std::move(ready); }

    // A batch of poll records on `topic` (a port's), at any time; it lives
    // until removeBatch() or as long as the buffer.
    struct Batch;
    Batch& addBatch(std::string topic, int qos, MqttBatchForm form = MqttBatchForm::Array);
    // The port is gone: what the batch holds waits as a message of its own,
    // its counts stay in the buffer's, and the batch is let go.  No record
    // may come for it any more.
    void removeBatch(Batch& batch);
    std::size_t batches() const;

    // From any thread; never waits on the sender.
    void append(Batch& batch, std::string_view record);  // one JSON record to the batch
    void push(MqttMessage message);                      // a message of its own

    // The sender side.  close() makes every open batch a waiting message;
    // take() hands out the waiting messages, oldest first, as the window
    // allows, each now in flight.
    void close();
    std::vector<Outgoing> take();
    // The broker has the message (acknowledged or written, by its QoS).
    void delivered(std::uint64_t sequence);
    // The message was not taken by the connection: it goes again, in its place.
    void retry(std::uint64_t sequence);
    // The message can never go (the connection refuses it): it is counted and let go.
    void refused(std::uint64_t sequence);
    // Online: messages may be taken.  Going offline puts every message in
    // flight back in front of the waiting ones, in their order.
    void setOnline(bool online);
    // Whether a batch may hold records (the sender closes them on its period).
    bool open() const { return anyOpen_.load(); }
    // Whether a message could be taken now (online, waiting, room in the window).
    bool sendable() const;
    // The sender has nothing to do: the next record calls onReady.  False
    // (and not idle) when something is open or sendable after all.
    bool idle();

    // A snapshot: no record is in two places or none.
    MqttCounts counts() const;
    bool empty() const { return total_.load() == 0; }

private:
    void seal(Batch& batch);                           // batch locked
    void enqueue(MqttMessage message);                 // queue locked
    bool makeRoom();                                   // queue locked: false when nothing waits
    // Queue locked, `records` of `kind` already in total_: drops the oldest
    // waiting messages until the bound holds; false (the new records
    // dropped, counted) when it cannot.
    bool roomFor(std::size_t records, MqttKind kind);
    void wake();

    const std::size_t capacity_;
    const std::size_t window_;
    const std::size_t batchRecords_;
    const std::size_t batchBytes_;
    std::function<void()> ready_;
    mutable std::mutex batchesMutex_;  // the list only: a port appends to its own batch without it
    std::vector<std::unique_ptr<Batch>> batches_;
    std::atomic<bool> online_ {false};
    std::atomic<bool> idle_ {false};
    // Every record in the buffer: open, waiting and in flight.  A record is
    // counted here before it is kept, so that the bound holds exactly.
    std::atomic<std::size_t> total_ {0};
    std::atomic<bool> anyOpen_ {false};
    // Order: batchesMutex_, a batch's mutex, mutex_.
    mutable std::mutex mutex_;  // the queue: waiting and in flight, and the counts
    std::uint64_t next_ = 1;
    std::deque<Outgoing> waiting_;
    std::map<std::uint64_t, std::shared_ptr<const MqttMessage>> inFlight_;
    // Of the records out of the open batches (the batches count their own
    // made and unsent, and leave them here when removed); `waiting` is those
    // waiting and in flight.
    std::array<MqttKindCounts, kMqttKinds> kinds_ {};
};

}  // namespace vxhost
