// Publishing to an MQTT broker: every poll's record (and, with `values =
// topics`, each value), each port's status and the gateway's online state go
// out; write records come in and run on their port's thread between polls.
//
// The port threads only format and queue (MqttBuffer); one sender thread of
// the bridge connects, publishes in order and reconnects, so a broker that is
// slow or away never holds up polling.  What the bound of the buffer drops is
// counted, in each port's status and in the summary at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "mqtt_buffer.h"
#include "mqtt_records.h"
#include "mqtt_settings.h"
#include "output.h"
#include "poll_observer.h"
#include "port.h"

namespace mqtt {
class async_client;
}

namespace vxhost {

// Messages sent and not yet acknowledged at most.
inline constexpr std::size_t kMqttWindow = 1024;
// The sender wakes for this many waiting messages, or when the oldest has
// waited kMqttBatchDelay: a wake-up per batch, not per message.
inline constexpr std::size_t kMqttBatch = 64;
inline constexpr std::chrono::milliseconds kMqttBatchDelay {10};
// A port's status goes out when its line state or its last result changes,
// and otherwise at most this often.
inline constexpr std::chrono::milliseconds kStatusInterval {1000};
// How long the end of a run waits for the messages still waiting.
inline constexpr std::chrono::milliseconds kMqttFlushTime {3000};
// Write records that may wait for one port; more are refused.
inline constexpr std::size_t kMqttWritesWaiting = 64;

class MqttBridge final : public PollObserver {
public:
    // `password` as read by mqttPassword(); the ports must outlive the bridge.
    MqttBridge(MqttSettings settings, std::string password, const std::vector<Port*>& ports, Output& output);
    ~MqttBridge() override;
    MqttBridge(const MqttBridge&) = delete;
    MqttBridge& operator=(const MqttBridge&) = delete;

    // Starts the sender thread, which connects (and keeps connecting) in the
    // background, and follows the output's polls.  Before any port runs.
    void start();
    // After the run: sends what is waiting (for at most `flush`), marks the
    // gateway offline, disconnects and shows the counts.
    void finish(std::chrono::milliseconds flush = kMqttFlushTime);

    // A reload changed the ports (RunService::portsChanged): the bridge
    // follows these from now on; a port not among them takes no more writes.
    void portsChanged(const std::vector<Port*>& ports);

    // PollObserver
    void pollDone(const PollReport& poll) override;
    void lineChanged(const LineEvent& event) override;
    bool wantsTraffic() const override { return false; }

    MqttCounts counts() const { return buffer_.counts(); }
    const MqttSettings& settings() const { return settings_; }

private:
    class Callbacks;
    struct PortState {
        Port* port = nullptr;  // null once a reload took the port away
        std::mutex mutex;
        PortStatus status;
        std::chrono::steady_clock::time_point lastSent {};
        std::atomic<std::size_t> writesWaiting {0};
    };

    void run();
    bool connect();
    void onConnectionLost(const std::string& cause);
    void onMessage(const std::string& topic, const std::string& payload);
    void publishStatus(PortState& state);
    void refuseWrite(std::string_view port, std::string_view id, std::string_view reason);
    bool waitOrStop(std::chrono::milliseconds wait);

    MqttSettings settings_;
    std::string password_;
    Output& output_;
    PortState* findPort(const std::string& name);
    void addPort(Port* port);

    // ports_ and writeTopics_ change only on a reload (exclusive); entries
    // are never removed, so a PortState found stays.
    mutable std::shared_mutex portsMutex_;
    std::map<std::string, std::unique_ptr<PortState>> ports_;   // by port name
    std::map<std::string, PortState*> writeTopics_;              // <prefix>/<port>/write
    MqttBuffer buffer_;
    std::unique_ptr<Callbacks> callbacks_;
    std::unique_ptr<mqtt::async_client> client_;
    std::thread sender_;
    std::atomic<bool> connected_ {false};
    std::atomic<bool> stopping_ {false};
    std::atomic<bool> everConnected_ {false};
    std::chrono::steady_clock::time_point flushUntil_ {};
    std::mutex waitMutex_;
    std::condition_variable waitCv_;
    std::string lastFailure_;  // the sender thread's: a failure to connect is shown once
    bool observing_ = false;
    bool finished_ = false;
};

}  // namespace vxhost
