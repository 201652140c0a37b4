// Publishing to an MQTT broker: every poll's record (and, with `values =
// topics`, each value), each port's status and the gateway's online state go
// out; write records come in and are submitted to the run, which runs them
// on their port's thread between polls.  The bridge listens to each port
// (one listener each, the port's state); its status is the port's tally.
//
// The port threads only format and queue (MqttBuffer), without waking the
// sender for each record; one sender thread of the bridge connects (through
// libmosquitto, which it drives itself: no thread of the library's own),
// gathers each port's records into one message every kMqttBatchDelay,
// publishes in order and reconnects, so a broker that is slow or away never
// holds up polling.  What the bound of the buffer drops is counted, in each
// port's status and in the summary at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "mqtt_buffer.h"
#include "mqtt_connection.h"
#include "mqtt_records.h"
#include "mqtt_settings.h"
#include "run.h"

namespace vxhost {

// Messages sent and not yet acknowledged at most.
inline constexpr std::size_t kMqttWindow = 1024;
// A port's records go out together: one message when kMqttBatchRecords
// records or kMqttBatchBytes bytes wait, or when the oldest has waited
// kMqttBatchDelay.
inline constexpr std::size_t kMqttBatchRecords = 64;
inline constexpr std::size_t kMqttBatchBytes = 16 * 1024;
inline constexpr std::chrono::milliseconds kMqttBatchDelay {20};
// A port's status goes out when its line state or its last result changes,
// and otherwise at most this often.
inline constexpr std::chrono::milliseconds kStatusInterval {1000};
// How long the end of a run waits for the messages still waiting.
inline constexpr std::chrono::milliseconds kMqttFlushTime {3000};
// Write records that may wait for one port; more are refused.
inline constexpr std::size_t kMqttWritesWaiting = 64;

class MqttBridge final : private MqttConnection::Events {
public:
    // `password` as read by mqttPassword(); `plain`: the rules of a write to
    // no plug-in (a record for a port gone is read by them).  The run must
    // outlive the bridge.
    MqttBridge(MqttSettings settings, std::string password, FaceRun& run, const WriteChecker& plain);
    ~MqttBridge() override;
    MqttBridge(const MqttBridge&) = delete;
    MqttBridge& operator=(const MqttBridge&) = delete;

    // Starts the sender thread, which connects (and keeps connecting) in the
    // background, and listens to the ports.  Before any port runs.
    void start();
    // After the run: marks the ports offline, sends what is waiting (for at
    // most `flush`), marks the gateway offline, disconnects and shows the
    // counts.  False when nothing at all reached the broker (said on the
    // error stream, with the last reason).
    bool finish(std::chrono::milliseconds flush = kMqttFlushTime);

    // A reload changed the ports (Face::portsChanged): the bridge follows
    // these from now on; a port not among them takes no more writes.
    void portsChanged(std::span<PortHandle* const> ports);

    MqttCounts counts() const { return buffer_.counts(); }
    const MqttSettings& settings() const { return settings_; }

    // The ports the bridge keeps a state for (those polled now), and the
    // buffer's batches: neither grows with reloads.
    std::size_t portStates() const;
    std::size_t batches() const { return buffer_.batches(); }
    // The gateway's session (gatewayStatusJson): when this bridge was made.
    const std::string& session() const { return session_; }

private:
    using Steady = std::chrono::steady_clock;
    // A point as its topic has it: the topic (empty when the name clashes
    // with a topic of the port's own), and whether it was published yet.
    struct PointTopic {
        std::string topic;
        bool published = false;
    };
    // A port by its name, which its topics carry; it listens to the port
    // it stands for now.  Removed when a reload takes the port away (a
    // write on its way keeps it alive until answered).
    struct PortState final : Listener {
        PortState(MqttBridge& b, std::string n) : bridge(b), name(std::move(n)) {}
        void polled(const PortHandle& port, const PollReport& poll, std::string_view record) override {
            bridge.pollRecord(*this, port, poll, record);
        }
        void lineChanged(const PortHandle&, const LineEvent& event) override { bridge.lineChanged(*this, event); }
        bool wantsRecord() const override { return true; }

        MqttBridge& bridge;
        const std::string name;
        PortHandle* port = nullptr;  // null once a reload took the port away
        std::unique_ptr<Listening> listening;
        MqttBuffer::Batch* batch = nullptr;  // its records' batch in the buffer
        std::mutex mutex;
        PortStatus last;  // as last published, the tally's then
        bool lineOpen = true;
        Steady::time_point lastSent {};
        std::atomic<std::size_t> writesWaiting {0};
        // With point topics, under the mutex: the port's points, in its
        // list's order, and those of each scan method.
        std::vector<PointTopic> points;
        std::vector<std::vector<std::size_t>> pointsOf;
        std::set<std::string> untopical;  // the points without a topic, said so
    };

    // On the port's thread.
    void pollRecord(PortState& state, const PortHandle& port, const PollReport& poll, std::string_view json);
    void publishPoints(PortState& state, const PortHandle& port, const PollReport& poll);  // the state locked
    // Each point published so far (but those whose topic is in `keep`), once
    // more as stale for `reason`; the state locked.
    void stalePoints(PortState& state, const std::string& reason, const std::set<std::string>* keep = nullptr);
    // The topics of the port's points, in its list's order; with `clashes`,
    // why each has none (empty when it has one).
    std::vector<PointTopic> pointTopics(const std::string& portName, const PortHandle& port,
                                        std::vector<std::string>* clashes = nullptr) const;
    void setPoints(PortState& state, const PortHandle& port);  // the state locked
    void lineChanged(PortState& state, const LineEvent& event);

    // The sender thread.
    void run();
    bool connectOnce();
    void connectionLost(const std::string& reason);
    void sendWaiting();
    void sayGoodbye();
    // MqttConnection::Events, on the sender thread.
    void connected(int code) override;
    void published(int mid) override;
    void message(std::string_view topic, std::string_view payload) override;
    void onConnected();

    void addPort(PortHandle& port);  // ports locked
    // Listens to the port the state stands for, and takes its line as it is now.
    void listen(PortState& state);  // ports locked
    void removePort(const std::string& name);  // ports locked
    // The sender: the write topics of ports a reload added or took away,
    // and the gateway's status when its ports changed.
    void subscribeNew();
    std::string gatewayStatus(bool online) const;  // ports locked (shared)

    // The port's status, its tally's now (or as last published, once the
    // port is gone), and out it goes; the state locked.
    void publishStatus(PortState& state, bool online = true);
    void refuseWrite(std::string_view port, std::string_view id, std::string_view reason);
    void wakeSender();

    MqttSettings settings_;
    std::string password_;
    FaceRun& run_;
    const WriteChecker& plain_;
    Log& output_;
    // ports_ and writeTopics_ change only on a reload (exclusive).
    mutable std::shared_mutex portsMutex_;
    std::map<std::string, std::shared_ptr<PortState>> ports_;    // by port name
    std::map<std::string, std::shared_ptr<PortState>> writeTopics_;  // <prefix>/<port>/write
    // Write topics a reload added (true) or took away (false), not yet
    // subscribed to or unsubscribed from.
    std::map<std::string, bool> pendingTopics_;
    std::atomic<bool> gatewayChanged_ {false};  // a reload changed the ports: the gateway's status goes again
    const std::string session_;
    MqttBuffer buffer_;
    int wakeFd_ = -1;  // an eventfd: the buffer or finish() wakes the sender
    std::thread sender_;
    std::atomic<bool> stopping_ {false};
    Steady::time_point flushUntil_ {};
    bool observing_ = false;  // started: the ports heard
    bool finished_ = false;

    // The sender thread's own.
    std::unique_ptr<MqttConnection> connection_;
    bool connected_ = false;
    bool everConnected_ = false;
    Steady::time_point lostAt_ {};                  // when the last connection was lost
    int connack_ = -1;                              // the broker's answer, taken after serve()
    std::unordered_map<int, std::uint64_t> mids_;   // message id -> sequence in the buffer
    bool publishing_ = false;                       // in publish(): a QoS 0 message may be written at once
    bool publishedNow_ = false;
    int goodbyeMid_ = -1;
    bool goodbyeAcknowledged_ = false;
    std::string lastFailure_;  // a failure to connect is shown once
    bool mqtt5_ = true;        // until the broker says it takes no MQTT 5
    std::set<std::string> refusals_;  // why messages could not go, each shown once
};

}  // namespace vxhost
