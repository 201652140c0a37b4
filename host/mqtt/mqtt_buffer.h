// The messages on their way to the broker.  Port threads put messages in and
// never wait; the sender thread takes them out in order, keeps them until the
// broker has them (for QoS 1 its acknowledgement), and puts back what was not
// acknowledged when the connection goes, so that it is sent again, in order,
// on reconnect.
//
// The buffer holds at most `capacity` messages (waiting and sent but not yet
// acknowledged).  When a new message finds it full the oldest waiting message
// is dropped and counted.  While offline, QoS 0 messages are not kept at all
// (counted as unsent): QoS 0 promises nothing past the moment of sending.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vxhost {

struct MqttMessage {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retained = false;
};

struct MqttCounts {
    std::uint64_t delivered = 0;  // acknowledged (QoS 1) or handed to the connection (QoS 0)
    std::uint64_t dropped = 0;    // pushed out by the bound
    std::uint64_t unsent = 0;     // QoS 0 while offline
    std::size_t waiting = 0;      // now in the buffer, in flight included
};

class MqttBuffer {
public:
    struct Outgoing {
        std::uint64_t sequence;
        MqttMessage message;
        std::chrono::steady_clock::time_point queued {};
    };

    // `window`: messages in flight at most (sent, not yet acknowledged).
    // The sender is woken for `batch` waiting messages, or when the oldest
    // has waited `delay`: one wake-up carries many messages.
    MqttBuffer(std::size_t capacity, std::size_t window, std::size_t batch = 1,
               std::chrono::milliseconds delay = std::chrono::milliseconds(0));

    // From any thread; never waits.
    void push(MqttMessage message);

    // The sender side.  Waits until a message may be sent (online, room in
    // the window) or the time has come or wake() was called; returns the
    // messages to send now, oldest first, each now in flight.
    std::vector<Outgoing> take(std::chrono::steady_clock::time_point until);
    // The broker has the message (acknowledged or written, by its QoS).
    void delivered(std::uint64_t sequence);
    // The message was not taken by the connection: it goes again, in its place.
    void retry(std::uint64_t sequence);
    // Online: messages may be taken.  Going offline puts every message in
    // flight back in front of the waiting ones, in their order.
    void setOnline(bool online);
    // Ends a wait in take().
    void wake();

    MqttCounts counts() const;
    bool empty() const;

private:
    std::size_t size() const { return waiting_.size() + inFlight_.size(); }

    bool ready(std::chrono::steady_clock::time_point now) const;

    const std::size_t capacity_;
    const std::size_t window_;
    const std::size_t batch_;
    const std::chrono::milliseconds delay_;
    bool windowFull_ = false;  // the sender found no room in the window
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool online_ = false;
    bool woken_ = false;
    std::uint64_t next_ = 1;
    std::deque<Outgoing> waiting_;
    std::map<std::uint64_t, MqttMessage> inFlight_;
    MqttCounts counts_;
};

}  // namespace vxhost
