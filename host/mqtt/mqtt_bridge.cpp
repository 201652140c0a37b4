#include "mqtt_bridge.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <stdexcept>

#include "forms.h"
#include "results.h"

namespace vxhost {
namespace {

// How long the broker may take to answer a connection attempt.
constexpr std::chrono::seconds kConnectTimeout {5};
// Waits between connection attempts: doubled after each failure up to the last.
constexpr std::chrono::milliseconds kRetryFirst {500};
constexpr std::chrono::milliseconds kRetryLast {4000};
// The longest the sender sleeps: it keeps the connection alive meanwhile.
constexpr std::chrono::milliseconds kSenderSlice {1000};
// How long the end of a run waits for the broker to take the gateway's "offline".
constexpr std::chrono::milliseconds kGoodbyeTime {1000};

// The broker's answers that refuse a connection, in the words an integrator looks for.
struct RefusalRow {
    int code;
    std::string_view text;
};
// MQTT 3.1.1's codes, then MQTT 5's.
constexpr std::array kRefusals {
    RefusalRow {1, "the broker refused the protocol version"},
    RefusalRow {2, "the broker refused the client id"},
    RefusalRow {3, "the broker is unavailable"},
    RefusalRow {4, "the broker refused the user name or password"},
    RefusalRow {5, "the broker refused the connection: not authorised (check user and password)"},
    RefusalRow {0x84, "the broker refused the protocol version"},
    RefusalRow {0x85, "the broker refused the client id"},
    RefusalRow {0x86, "the broker refused the user name or password"},
    RefusalRow {0x87, "the broker refused the connection: not authorised (check user and password)"},
    RefusalRow {0x88, "the broker is unavailable"},
    RefusalRow {0x89, "the broker is busy"},
    RefusalRow {0x8A, "the broker has banned this client"},
};

std::string refusalText(int code) {
    for (const RefusalRow& r : kRefusals)
        if (r.code == code) return std::string(r.text);
    return "the broker refused the connection (code " + std::to_string(code) + ": " + MqttConnection::reasonText(code) + ")";
}

std::string hostName() {
    std::array<char, 256> name {};
    if (::gethostname(name.data(), name.size() - 1) != 0) return {};
    return name.data();
}

int millisUntil(std::chrono::steady_clock::time_point until, std::chrono::steady_clock::time_point now) {
    if (until <= now) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
}

}  // namespace

MqttBridge::MqttBridge(MqttSettings settings, std::string password, FaceRun& run, const WriteChecker& plain)
    : settings_(std::move(settings)),
      password_(std::move(password)),
      run_(run),
      plain_(plain),
      output_(run.log()),
      session_(formatIsoTime(Clock::now())),
      buffer_(settings_.buffer, kMqttWindow, kMqttBatchRecords, kMqttBatchBytes) {
    if (settings_.clientId.empty()) settings_.clientId = defaultMqttClientId(hostName(), settings_.prefix);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw std::runtime_error("mqtt: cannot make the sender's wake-up descriptor");
    run.withPorts([&](std::span<PortHandle* const> ports) {
        for (PortHandle* p : ports) addPort(*p);
    });
    pendingTopics_.clear();  // the first connection subscribes to them all
    buffer_.onReady([this] { wakeSender(); });
}

void MqttBridge::addPort(PortHandle& port) {
    const std::string& name = port.name();
    std::shared_ptr<PortState>& state = ports_[name];
    if (!state) {
        state = std::make_shared<PortState>(*this, name);
        state->batch = &buffer_.addBatch(recordsTopic(settings_.prefix, name), settings_.qos, settings_.batchForm);
        std::string topic = writeTopic(settings_.prefix, name);
        writeTopics_[topic] = state;
        // Unsubscribing from it is still to come: it stays subscribed.
        if (auto p = pendingTopics_.find(topic); p != pendingTopics_.end() && !p->second) pendingTopics_.erase(p);
        else pendingTopics_[topic] = true;
    }
    if (state->port == &port) return;
    // A port made anew by a reload (the writes waiting for the one it
    // replaces are each answered, carried over or not, and counted off as
    // they are): the old one is no longer heard before the new one is.
    state->listening.reset();
    {
        std::lock_guard lock(state->mutex);
        // A point whose topic the new point list no longer has is polled no
        // more: its retained value goes stale, as a removed port's do.  The
        // old port is still valid here.
        if (state->port && settings_.pointTopics()) {
            std::set<std::string> kept;
            for (const PointTopic& t : pointTopics(state->name, port)) kept.insert(t.topic);
            stalePoints(*state, "the point is no longer polled on port " + name + " (the configuration was reloaded)",
                        &kept);
        }
        state->port = &port;
        setPoints(*state, port);
    }
    if (observing_) listen(*state);
}

void MqttBridge::listen(PortState& state) {
    state.listening = run_.listen(*state.port, state);
    // The port's line opened (or failed) before the bridge heard of the port:
    // its line is as its tally has it now.  Read after listening, so that a
    // change from now on is heard and none before it is missed.
    std::lock_guard lock(state.mutex);
    bool open = state.port->tally().line() == LineState::Open;
    if (state.lineOpen == open) return;
    state.lineOpen = open;
    if (state.last.lastResult) {
        state.lastSent = Steady::now();
        publishStatus(state);
    }
}

void MqttBridge::removePort(const std::string& name) {
    auto it = ports_.find(name);
    if (it == ports_.end()) return;
    std::shared_ptr<PortState> state = it->second;
    state->listening.reset();  // no call of the port is under way after this
    {
        // Its retained status says it is polled no more, and its points are stale.
        std::lock_guard lock(state->mutex);
        publishStatus(*state, false);
        stalePoints(*state, "port " + name + " is no longer polled (the configuration was reloaded)");
        state->port = nullptr;
    }
    buffer_.removeBatch(*state->batch);
    state->batch = nullptr;
    std::string topic = writeTopic(settings_.prefix, name);
    writeTopics_.erase(topic);
    if (auto p = pendingTopics_.find(topic); p != pendingTopics_.end() && p->second) pendingTopics_.erase(p);
    else pendingTopics_[topic] = false;
    ports_.erase(it);
}

void MqttBridge::portsChanged(std::span<PortHandle* const> ports) {
    {
        std::unique_lock lock(portsMutex_);
        std::vector<std::string> gone;
        for (auto& [name, state] : ports_)
            if (std::none_of(ports.begin(), ports.end(), [&](const PortHandle* p) { return p->name() == name; }))
                gone.push_back(name);
        for (const std::string& name : gone) removePort(name);
        for (PortHandle* p : ports) addPort(*p);
    }
    // The broker hears of the ports from now on: their write topics, the gateway's status.
    gatewayChanged_ = true;
    wakeSender();
}

std::size_t MqttBridge::portStates() const {
    std::shared_lock lock(portsMutex_);
    return ports_.size();
}

std::string MqttBridge::gatewayStatus(bool online) const {
    std::vector<std::string> names;
    for (const auto& entry : ports_) names.push_back(entry.first);
    return gatewayStatusJson(online, session_, &names);
}

void MqttBridge::subscribeNew() {
    std::map<std::string, bool> topics;
    std::string gateway;
    {
        std::unique_lock lock(portsMutex_);
        topics.swap(pendingTopics_);
        if (gatewayChanged_.exchange(false)) gateway = gatewayStatus(true);
    }
    for (const auto& [topic, subscribe] : topics) {
        if (subscribe) connection_->subscribe(topic, 1);
        else connection_->unsubscribe(topic);
    }
    if (!gateway.empty() && !stopping_) connection_->publish(gatewayStatusTopic(settings_.prefix), gateway, 1, true);
}

MqttBridge::~MqttBridge() {
    finish(std::chrono::milliseconds(0));
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void MqttBridge::wakeSender() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void MqttBridge::start() {
    {
        std::unique_lock lock(portsMutex_);
        observing_ = true;
        for (auto& [name, state] : ports_)
            if (state->port) listen(*state);
    }
    sender_ = std::thread([this] {
        // SIGINT and SIGTERM are for the host's signal watcher, which may come
        // to life after this thread.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        run();
    });
}

bool MqttBridge::finish(std::chrono::milliseconds flush) {
    if (finished_) return true;
    finished_ = true;
    // Each port's last state, retained: vxhost no longer polls it.
    std::shared_lock ports(portsMutex_);
    for (auto& [name, state] : ports_) {
        state->listening.reset();
        std::lock_guard lock(state->mutex);
        publishStatus(*state, false);
        stalePoints(*state, "vxhost stopped polling port " + name);
    }
    ports.unlock();
    flushUntil_ = Steady::now() + flush;
    stopping_ = true;
    wakeSender();
    if (sender_.joinable()) sender_.join();
    MqttCounts c = buffer_.counts();
    output_.notice("mqtt: " + mqttSummary(c, settings_.buffer));
    if (c.delivered > 0 || !observing_) return true;
    output_.notice("mqtt: nothing was delivered to " + settings_.broker + (lastFailure_.empty() ? "" : ": " + lastFailure_),
                   LogLevel::Error);
    return false;
}

// The sender: one loop that connects, closes the batches on their period,
// publishes and serves the connection, waiting in poll() on the connection's
// socket and the wake-up descriptor.
void MqttBridge::run() {
    auto retry = kRetryFirst;
    auto nextAttempt = Steady::now();
    auto connectBy = Steady::time_point::max();
    auto closeBy = Steady::time_point::max();
    bool attempted = false;  // a run shorter than the first attempt still makes it
    while (true) {
        auto now = Steady::now();
        if (stopping_) {
            // An attempt under way may still finish (a short run ends before
            // the broker answers); between attempts the broker is away.
            if (now >= flushUntil_ || (!connection_ && attempted)) break;
            if (connected_) {
                buffer_.close();
                if (buffer_.empty()) break;
            }
        }
        if (!connection_ && (!stopping_ || !attempted) && now >= nextAttempt) {
            attempted = true;
            if (connectOnce()) {
                connectBy = now + kConnectTimeout;
            } else {
                nextAttempt = now + retry;
                retry = std::min(retry * 2, kRetryLast);
            }
        }
        if (connection_ && !connected_ && now >= connectBy) {
            connectionLost("the broker did not answer within " + std::to_string(kConnectTimeout.count()) + " s");
            nextAttempt = now + retry;
            retry = std::min(retry * 2, kRetryLast);
        }
        if (connected_ && now >= closeBy) {
            buffer_.close();
            closeBy = Steady::time_point::max();
        }
        if (connected_) {
            subscribeNew();
            sendWaiting();
        }

        auto until = now + kSenderSlice;
        if (!connection_) until = std::min(until, nextAttempt);
        else if (!connected_) until = std::min(until, connectBy);
        else if (buffer_.open()) {
            if (closeBy == Steady::time_point::max()) closeBy = now + kMqttBatchDelay;
            until = std::min(until, closeBy);
        } else if (!stopping_ && !buffer_.idle()) {
            until = now;  // something came meanwhile
        }
        if (stopping_) until = std::min(until, flushUntil_);
        // While a batch gathers, what the broker sends (the acknowledgements
        // of the last batch, write records) waits until the batch closes and
        // is read then: one wake-up a batch, not one more for each answer.
        // A hang-up or an error still wakes the sender.
        bool gathering = connected_ && !stopping_ && buffer_.open();
        std::array<pollfd, 2> fds {pollfd {wakeFd_, POLLIN, 0}, pollfd {-1, 0, 0}};
        int socket = connection_ ? connection_->socket() : -1;
        if (socket >= 0)
            fds[1] = pollfd {socket, static_cast<short>((gathering ? 0 : POLLIN) | (connection_->wantsWrite() ? POLLOUT : 0)), 0};
        int ready = ::poll(fds.data(), socket >= 0 ? 2 : 1, millisUntil(until, now));
        if (ready > 0 && fds[0].revents) {
            std::uint64_t n = 0;
            [[maybe_unused]] auto got = ::read(wakeFd_, &n, sizeof n);
        }
        if (!connection_) continue;
        connack_ = -1;
        short revents = socket >= 0 ? fds[1].revents : 0;
        if (gathering) revents |= POLLIN;  // a read that finds nothing waiting is harmless
        bool alive = connection_->serve(revents);
        if (connack_ == 0) {
            onConnected();
            retry = kRetryFirst;
        } else if (connack_ == MqttConnection::kUnsupportedVersion && mqtt5_) {
            // A broker of MQTT 3.1.1 only: the next attempt speaks that, at once.
            mqtt5_ = false;
            output_.notice("mqtt: " + settings_.broker +
                               " does not take MQTT 5; connecting with MQTT 3.1.1, which cannot tell the broker the "
                               "largest message vxhost takes: bound the size of messages at the broker (mosquitto: "
                               "max_packet_size)",
                           LogLevel::Warning);
            connection_.reset();
            mids_.clear();
            nextAttempt = Steady::now();
        } else if (connack_ > 0) {
            connectionLost(refusalText(connack_));
            nextAttempt = Steady::now() + retry;
            retry = std::min(retry * 2, kRetryLast);
        } else if (!alive) {
            connectionLost(connection_->failure());
            nextAttempt = Steady::now() + retry;
            retry = std::min(retry * 2, kRetryLast);
        }
    }
    sayGoodbye();
}

bool MqttBridge::connectOnce() {
    mids_.clear();
    MqttConnection::Events& events = *this;
    // The session the broker kept goes on, with the writes that came for it
    // while vxhost was away, unless it may hold writes older than a write
    // may run: after a longer outage, and over MQTT 3.1.1 (whose session
    // the broker keeps for as long as it likes) one of an earlier run.
    bool clean = everConnected_ ? Steady::now() - lostAt_ > kMqttWriteMaxAge : !mqtt5_;
    connection_ = std::make_unique<MqttConnection>(settings_, settings_.clientId, password_, static_cast<int>(kMqttWindow),
                                                   mqtt5_, clean, gatewayStatusJson(false, session_, nullptr), events);
    if (connection_->start()) return true;
    connectionLost(connection_->failure());
    return false;
}

void MqttBridge::onConnected() {
    connected_ = true;
    lastFailure_.clear();
    // The topics taken under the lock, subscribed to without it: no call of the
    // connection is made under a lock of the bridge.
    // A topic a reload took away may still be subscribed to in the session
    // the broker kept.
    std::vector<std::string> topics, gone;
    std::string gateway;
    {
        std::unique_lock lock(portsMutex_);
        for (const auto& entry : writeTopics_) topics.push_back(entry.first);
        for (const auto& [topic, subscribe] : pendingTopics_)
            if (!subscribe) gone.push_back(topic);
        pendingTopics_.clear();
        gatewayChanged_ = false;
        gateway = gatewayStatus(true);
    }
    for (const std::string& topic : gone) connection_->unsubscribe(topic);
    for (const std::string& topic : topics) connection_->subscribe(topic, 1);
    connection_->publish(gatewayStatusTopic(settings_.prefix), gateway, 1, true);
    buffer_.setOnline(true);
    MqttCounts c = buffer_.counts();
    output_.notice("mqtt: " + std::string(everConnected_ ? "reconnected" : "connected") + " to " + settings_.broker +
                       " as " + settings_.clientId + (c.waiting ? ", " + std::to_string(c.waiting) + " record(s) waiting" : ""),
                   LogLevel::Notice);
    everConnected_ = true;
    // A dashboard that connects now sees each port's last state.
    std::shared_lock ports(portsMutex_);
    if (!stopping_)
        for (auto& [name, state] : ports_) {
            std::lock_guard lock(state->mutex);
            if (state->last.lastResult) publishStatus(*state);
        }
}

void MqttBridge::connectionLost(const std::string& reason) {
    if (connected_) {
        connected_ = false;
        lostAt_ = Steady::now();
        buffer_.setOnline(false);
        if (!stopping_)
            output_.notice("mqtt: lost the connection to " + settings_.broker + (reason.empty() ? "" : " (" + reason + ")") +
                           "; keeping up to " + std::to_string(settings_.buffer) + " record(s) until it is back",
                           LogLevel::Warning);
    } else {
        if (reason != lastFailure_ && !stopping_)
            output_.notice("mqtt: cannot connect to " + settings_.broker + ": " + reason + "; trying again, polling goes on",
                           LogLevel::Warning);
    }
    lastFailure_ = reason;
    connection_.reset();
    mids_.clear();
}

void MqttBridge::sendWaiting() {
    std::vector<MqttBuffer::Outgoing> batch = buffer_.take();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const MqttBuffer::Outgoing& o = batch[i];
        publishing_ = true;
        publishedNow_ = false;
        int mid = connection_->publish(*o.message);
        publishing_ = false;
        if (mid == MqttConnection::kRefused) {
            // It would be refused again: it goes no further, said once for each reason.
            buffer_.refused(o.sequence);
            if (refusals_.insert(connection_->failure()).second)
                output_.notice("mqtt: a message of " + std::to_string(o.message->payload.size()) + " bytes on " +
                                   o.message->topic + " cannot go to " + settings_.broker + " (" + connection_->failure() +
                                   "): dropped, and so will be any other for this reason",
                               LogLevel::Warning);
            continue;
        }
        if (mid < 0) {
            // The connection is going: this message and the rest go again, in their order.
            for (std::size_t k = i; k < batch.size(); ++k) buffer_.retry(batch[k].sequence);
            return;
        }
        if (publishedNow_) buffer_.delivered(o.sequence);
        else mids_[mid] = o.sequence;
    }
}

void MqttBridge::sayGoodbye() {
    if (connected_ && connection_) {
        goodbyeAcknowledged_ = false;
        std::string goodbye;
        {
            std::shared_lock lock(portsMutex_);
            goodbye = gatewayStatus(false);
        }
        goodbyeMid_ = connection_->publish(gatewayStatusTopic(settings_.prefix), goodbye, 1, true);
        for (auto until = Steady::now() + kGoodbyeTime; goodbyeMid_ >= 0 && !goodbyeAcknowledged_;) {
            auto now = Steady::now();
            if (now >= until) break;
            pollfd p {connection_->socket(), static_cast<short>(POLLIN | (connection_->wantsWrite() ? POLLOUT : 0)), 0};
            if (p.fd < 0) break;
            ::poll(&p, 1, millisUntil(until, now));
            if (!connection_->serve(p.revents)) break;
        }
        connection_->disconnect();
    }
    connected_ = false;
    connection_.reset();
}

void MqttBridge::connected(int code) { connack_ = code; }

void MqttBridge::published(int mid) {
    if (mid == goodbyeMid_) goodbyeAcknowledged_ = true;
    auto it = mids_.find(mid);
    if (it == mids_.end()) {
        if (publishing_) publishedNow_ = true;  // written within publish()
        return;
    }
    buffer_.delivered(it->second);
    mids_.erase(it);
}

void MqttBridge::lineChanged(PortState& state, const LineEvent& event) {
    std::lock_guard lock(state.mutex);
    if (state.lineOpen == event.open) return;
    state.lineOpen = event.open;
    if (state.last.lastResult) {
        state.lastSent = Steady::now();
        publishStatus(state);
    }
}

std::vector<MqttBridge::PointTopic> MqttBridge::pointTopics(const std::string& portName, const PortHandle& port,
                                                           std::vector<std::string>* clashes) const {
    std::vector<PointTopic> topics;
    for (const PointInfo& point : port.points().list()) {
        PointTopic t;
        std::string clash = pointTopicClash(point.name);
        if (clash.empty()) t.topic = pointTopic(settings_.prefix, portName, point.name);
        if (t.topic.size() > kMaxMqttTopic) {
            t.topic.clear();
            clash = "its topic would be longer than " + std::to_string(kMaxMqttTopic) + " bytes";
        }
        if (clashes) clashes->push_back(std::move(clash));
        topics.push_back(std::move(t));
    }
    return topics;
}

void MqttBridge::setPoints(PortState& state, const PortHandle& port) {
    state.points.clear();
    state.pointsOf.clear();
    if (!settings_.pointTopics()) return;
    const std::vector<PointInfo>& list = port.points().list();
    std::vector<std::string> clashes;
    state.points = pointTopics(state.name, port, &clashes);
    state.pointsOf.resize(port.info().methods.size());
    // A point without a topic is said once: a reload says only those it brings.
    std::set<std::string> untopical;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const PointInfo& point = list[i];
        if (!clashes[i].empty()) {
            untopical.insert(point.name);
            if (!state.untopical.contains(point.name))
                output_.notice("mqtt: point '" + point.name + "' of port " + state.name + " has no topic of its own: " +
                                   clashes[i],
                               LogLevel::Warning);
        }
        for (int m : point.methods)
            if (m >= 0 && static_cast<std::size_t>(m) < state.pointsOf.size())
                state.pointsOf[static_cast<std::size_t>(m)].push_back(i);
    }
    state.untopical = std::move(untopical);
}

void MqttBridge::publishPoints(PortState& state, const PortHandle& port, const PollReport& p) {
    if (p.method < 0 || static_cast<std::size_t>(p.method) >= state.pointsOf.size()) return;
    const PortPoints& points = port.points();
    for (std::size_t i : state.pointsOf[static_cast<std::size_t>(p.method)]) {
        PointTopic& t = state.points[i];
        if (t.topic.empty()) continue;
        // By exception: a new value (beyond the deadband), a new quality, or the first word of it.
        PointReading r = points.read(i);
        if (r.cycle != p.cycle || (!r.changed && t.published)) continue;
        t.published = true;
        buffer_.push(MqttMessage {t.topic, pointPayload(points.list()[i], r), settings_.qos, true, MqttKind::Value});
    }
}

void MqttBridge::stalePoints(PortState& state, const std::string& reason, const std::set<std::string>* keep) {
    if (!state.port) return;
    const PortPoints& points = state.port->points();
    for (std::size_t i = 0; i < state.points.size(); ++i) {
        PointTopic& t = state.points[i];
        if (!t.published || (keep && keep->contains(t.topic))) continue;
        PointReading r = points.read(i);
        if (r.quality == PointQuality::Good) r.quality = PointQuality::Stale;
        r.reason = reason;
        buffer_.push(MqttMessage {t.topic, pointPayload(points.list()[i], r), settings_.qos, true, MqttKind::Value});
        t.published = false;
    }
}

void MqttBridge::pollRecord(PortState& state, const PortHandle& port, const PollReport& p, std::string_view json) {
    const int qos = settings_.qos;
    if (settings_.records == MqttRecords::Batch)
        buffer_.append(*state.batch, json);
    else
        buffer_.push(MqttMessage {pollTopic(settings_.prefix, state.name, p.method), std::string(json), qos, false,
                                  MqttKind::Poll});
    if (settings_.cellTopics())
        for (const ValueChange& c : p.changes)
            buffer_.push(MqttMessage {valueTopic(settings_.prefix, state.name, c.kind, c.address),
                                      valuePayload(c.kind, c.value), qos, true, MqttKind::Value});
    std::lock_guard lock(state.mutex);
    publishPoints(state, port, p);
    bool changed = state.last.lastResult != p.result;
    auto now = Steady::now();
    if (changed || now - state.lastSent >= kStatusInterval) {
        state.lastSent = now;
        publishStatus(state);
    }
}

void MqttBridge::publishStatus(PortState& state, bool online) {
    PortStatus& s = state.last;
    s.port = state.name;
    s.online = online;
    s.session = session_;
    // The tally, while the port is the bridge's; once it is gone, as it was.
    if (const PortHandle* port = state.port) {
        const PortTally& tally = port->tally();
        if (int m = tally.lastMethod(); m >= 0) {
            const MethodTally& last = tally.method(static_cast<std::size_t>(m));
            s.lastResult = last.lastResult();
            s.lastError = resultHasErrorText(s.lastResult) ? last.lastError() : std::string();
            s.time = tally.lastEnd();
        }
        s.polls = tally.polls();
        s.failed = tally.failed();
    }
    s.lineOpen = state.lineOpen;
    if (!online) s.time = Clock::now();
    s.messages = buffer_.counts();
    buffer_.push(MqttMessage {portStatusTopic(settings_.prefix, s.port), portStatusJson(s), settings_.qos, true,
                              MqttKind::Status});
}

void MqttBridge::refuseWrite(std::string_view port, std::string_view id, std::string_view reason) {
    buffer_.push(MqttMessage {writeResultTopic(settings_.prefix, port), writeRefusalJson(id, port, reason),
                              settings_.qos, false, MqttKind::WriteResult});
}

void MqttBridge::message(std::string_view topic, std::string_view payload) {
    const auto received = Steady::now();
    // Held until the write is handed to its port: a reload does not take the
    // port away meanwhile.  (The connection calls this; nothing here calls it.)
    std::shared_lock ports(portsMutex_);
    auto it = writeTopics_.find(std::string(topic));
    if (it == writeTopics_.end()) {
        // A port a reload took away, its topic not yet unsubscribed from (or
        // still subscribed to in the session the broker kept).
        const std::string head = settings_.prefix + "/";
        constexpr std::string_view tail = "/write";
        if (topic.size() > head.size() + tail.size() && topic.starts_with(head) && topic.ends_with(tail)) {
            std::string name(topic.substr(head.size(), topic.size() - head.size() - tail.size()));
            refuseWrite(name, parseWriteRequest(payload, plain_).id, std::string(kPortRemovedText));
        }
        return;
    }
    std::shared_ptr<PortState> held = it->second;
    PortState& state = *held;
    const std::string& name = state.name;
    if (state.port == nullptr) {
        refuseWrite(name, parseWriteRequest(payload, plain_).id, std::string(kPortRemovedText));
        return;
    }
    ParsedWrite parsed = parseWriteRequest(payload, state.port->writes());
    if (!settings_.writesEnabled(name)) {
        refuseWrite(name, parsed.id, "writes from the broker are not enabled for port " + name);
        return;
    }
    if (!parsed.request) {
        refuseWrite(name, parsed.id, parsed.error);
        return;
    }
    // After this the write no longer runs: kMqttWriteMaxAge after it was sent, or after it came.
    auto deadline = received + kMqttWriteMaxAge;
    if (parsed.sent) {
        auto ahead = *parsed.sent - Clock::now();
        if (ahead > kMqttWriteMaxAge) {
            refuseWrite(name, parsed.id,
                        "time is ahead of vxhost's clock by more than " + std::to_string(kMqttWriteMaxAge.count()) + " s");
            return;
        }
        deadline = received + std::chrono::duration_cast<Steady::duration>(ahead + kMqttWriteMaxAge);
        if (deadline < received) {
            refuseWrite(name, parsed.id, std::string(kTooOld));
            return;
        }
    }
    if (++state.writesWaiting > kMqttWritesWaiting) {
        --state.writesWaiting;
        refuseWrite(name, parsed.id, "too many writes waiting for port " + name);
        return;
    }
    // Run on the port's thread, between two polls, if it begins by its
    // deadline (else it is too old and never runs); its result goes out.
    WriteJob job;
    job.requests.push_back(std::move(*parsed.request));
    job.timeout = std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()), std::chrono::milliseconds(1));
    run_.submit(*state.port, std::move(job), [this, held, id = parsed.id](WriteAnswer answer) {
        PortState& state = *held;
        if (answer.outcome == WriteAnswer::Outcome::Done && !answer.reports.empty())
            buffer_.push(MqttMessage {writeResultTopic(settings_.prefix, state.name), writeResultJson(id, answer.reports.front()),
                                      settings_.qos, false, MqttKind::WriteResult});
        else
            refuseWrite(state.name, id, answer.outcome == WriteAnswer::Outcome::Late ? std::string(kTooOld) : answer.text);
        --state.writesWaiting;
    });
}

}  // namespace vxhost
