#include "mqtt_bridge.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <array>

#include <mqtt/async_client.h>

#include "format.h"
#include "json_line.h"

namespace vxhost {
namespace {

// How long one connection attempt may take.
constexpr std::chrono::seconds kConnectTimeout {5};
// Waits between connection attempts: doubled after each failure up to the last.
constexpr std::chrono::milliseconds kRetryFirst {500};
constexpr std::chrono::milliseconds kRetryLast {4000};
// How long the sender waits for messages before it looks at its state again.
constexpr std::chrono::milliseconds kSenderSlice {200};

// The broker's answers that refuse a connection, in the words an integrator looks for.
struct RefusalRow {
    int code;
    std::string_view text;
};
constexpr std::array kRefusals {
    RefusalRow {1, "the broker refused the protocol version"},
    RefusalRow {2, "the broker refused the client id"},
    RefusalRow {3, "the broker is unavailable"},
    RefusalRow {4, "the broker refused the user name or password"},
    RefusalRow {5, "the broker refused the connection: not authorised (check user and password)"},
};

std::string failureText(const mqtt::exception& e) {
    for (int code : {e.get_return_code(), e.get_reason_code()})
        for (const RefusalRow& r : kRefusals)
            if (r.code == code) return std::string(r.text);
    std::string text = e.what();
    return text.empty() ? "error " + std::to_string(e.get_return_code()) : text;
}

std::string defaultClientId() {
    std::array<char, 256> name {};
    // The process number too: two vxhost on one machine must not take each
    // other's connection (a broker closes the older of two equal ids).
    std::string pid = std::to_string(::getpid());
    if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return "vxhost-" + pid;
    return "vxhost-" + std::string(name.data()) + "-" + pid;
}

}  // namespace

// The client's callbacks: connection loss and arriving messages, and the
// outcome of each publish (its user context is the message's sequence number).
class MqttBridge::Callbacks final : public mqtt::callback, public mqtt::iaction_listener {
public:
    explicit Callbacks(MqttBridge& bridge) : bridge_(bridge) {}

    void connection_lost(const std::string& cause) override { bridge_.onConnectionLost(cause); }
    void message_arrived(mqtt::const_message_ptr msg) override {
        if (msg) bridge_.onMessage(msg->get_topic(), msg->get_payload_str());
    }
    void on_success(const mqtt::token& tok) override {
        bridge_.buffer_.delivered(reinterpret_cast<std::uintptr_t>(tok.get_user_context()));
    }
    void on_failure(const mqtt::token& tok) override {
        bridge_.buffer_.retry(reinterpret_cast<std::uintptr_t>(tok.get_user_context()));
    }

private:
    MqttBridge& bridge_;
};

MqttBridge::MqttBridge(MqttSettings settings, std::string password, const std::vector<Port*>& ports, Output& output)
    : settings_(std::move(settings)),
      password_(std::move(password)),
      output_(output),
      buffer_(settings_.buffer, kMqttWindow, kMqttBatch, kMqttBatchDelay),
      callbacks_(std::make_unique<Callbacks>(*this)) {
    if (settings_.clientId.empty()) settings_.clientId = defaultClientId();
    for (Port* p : ports) addPort(p);
    // The client queues each publish until its own thread writes it; room for
    // the whole window, so that the window and not the client limits what is
    // on its way.
    mqtt::create_options create(MQTTVERSION_DEFAULT, static_cast<int>(2 * kMqttWindow + 16));
    client_ = std::make_unique<mqtt::async_client>(settings_.broker, settings_.clientId, create);
    client_->set_callback(*callbacks_);
}

MqttBridge::~MqttBridge() { finish(std::chrono::milliseconds(0)); }

void MqttBridge::addPort(Port* port) {
    const std::string& name = port->config().name;
    std::unique_ptr<PortState>& state = ports_[name];
    if (!state) {
        state = std::make_unique<PortState>();
        state->status.port = name;
        writeTopics_[writeTopic(settings_.prefix, name)] = state.get();
    }
    // A port made anew by a reload: the writes waiting for the port it
    // replaces went with that port.
    if (state->port != port) state->writesWaiting = 0;
    state->port = port;
}

MqttBridge::PortState* MqttBridge::findPort(const std::string& name) {
    std::shared_lock lock(portsMutex_);
    auto it = ports_.find(name);
    return it == ports_.end() ? nullptr : it->second.get();
}

void MqttBridge::portsChanged(const std::vector<Port*>& ports) {
    std::vector<std::string> fresh;
    {
        std::unique_lock lock(portsMutex_);
        for (auto& [name, state] : ports_)
            if (std::find(ports.begin(), ports.end(), state->port) == ports.end()) state->port = nullptr;
        for (Port* p : ports) {
            if (!ports_.count(p->config().name)) fresh.push_back(writeTopic(settings_.prefix, p->config().name));
            addPort(p);
        }
    }
    // A port the broker did not know yet takes writes from now on.
    if (connected_)
        for (const std::string& topic : fresh) {
            try {
                client_->subscribe(topic, 1);
            } catch (const mqtt::exception&) {
                // Lost meanwhile: the next connection subscribes to every port.
            }
        }
}

void MqttBridge::start() {
    output_.addObserver(*this);
    observing_ = true;
    sender_ = std::thread([this] {
        // SIGINT and SIGTERM are for the host's signal watcher, which may come
        // to life after this thread: neither this thread nor the client's
        // threads, which it starts and which inherit its mask, take them.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        run();
    });
}

void MqttBridge::finish(std::chrono::milliseconds flush) {
    if (finished_) return;
    finished_ = true;
    if (observing_) output_.removeObserver(*this);
    // The ports' last state, whatever the time since the one before.
    std::shared_lock ports(portsMutex_);
    for (auto& [name, state] : ports_) {
        std::lock_guard lock(state->mutex);
        if (state->status.lastResult) publishStatus(*state);
    }
    flushUntil_ = std::chrono::steady_clock::now() + flush;
    stopping_ = true;
    buffer_.wake();
    waitCv_.notify_all();
    if (sender_.joinable()) sender_.join();
    MqttCounts c = buffer_.counts();
    output_.notice("mqtt: " + std::to_string(c.delivered) + " message(s) delivered, " + std::to_string(c.dropped) +
                   " dropped (buffer of " + std::to_string(settings_.buffer) + " full), " + std::to_string(c.unsent) +
                   " QoS 0 message(s) not sent while offline, " + std::to_string(c.waiting) + " left unsent");
}

bool MqttBridge::waitOrStop(std::chrono::milliseconds wait) {
    std::unique_lock lock(waitMutex_);
    return !waitCv_.wait_for(lock, wait, [&] { return stopping_.load(); });
}

bool MqttBridge::connect() {
    mqtt::connect_options opts;
    opts.set_clean_session(true);
    opts.set_keep_alive_interval(settings_.keepAlive);
    opts.set_connect_timeout(static_cast<int>(kConnectTimeout.count()));
    opts.set_automatic_reconnect(false);  // the sender reconnects, and knows when
    opts.set_max_inflight(static_cast<int>(kMqttWindow));
    if (!settings_.user.empty()) opts.set_user_name(settings_.user);
    if (!password_.empty()) opts.set_password(password_);
    opts.set_will(mqtt::will_options(gatewayStatusTopic(settings_.prefix), std::string(kGatewayOffline), 1, true));
    if (settings_.tls()) {
        mqtt::ssl_options ssl;
        if (!settings_.caFile.empty()) ssl.set_trust_store(settings_.caFile);
        if (!settings_.certFile.empty()) {
            ssl.set_key_store(settings_.certFile);
            ssl.set_private_key(settings_.keyFile.empty() ? settings_.certFile : settings_.keyFile);
        }
        ssl.set_enable_server_cert_auth(true);
        ssl.set_verify(true);
        opts.set_ssl(std::move(ssl));
    }
    try {
        mqtt::token_ptr tok = client_->connect(opts);
        auto until = std::chrono::steady_clock::now() + kConnectTimeout + std::chrono::seconds(1);
        while (!tok->wait_for(std::chrono::milliseconds(100))) {
            if (stopping_ || std::chrono::steady_clock::now() > until) throw mqtt::exception(-1, "connection attempt timed out");
        }
        {
            std::shared_lock lock(portsMutex_);
            for (const auto& [topic, state] : writeTopics_) client_->subscribe(topic, 1);
        }
        client_->publish(gatewayStatusTopic(settings_.prefix), std::string(kGatewayOnline), 1, true);
    } catch (const mqtt::exception& e) {
        std::string why = failureText(e);
        if (why != lastFailure_ && !stopping_)
            output_.notice("mqtt: cannot connect to " + settings_.broker + ": " + why + "; trying again, polling goes on",
                           LogLevel::Warning);
        lastFailure_ = why;
        return false;
    }
    lastFailure_.clear();
    connected_ = true;
    buffer_.setOnline(true);
    MqttCounts c = buffer_.counts();
    output_.notice("mqtt: " + std::string(everConnected_ ? "reconnected" : "connected") + " to " + settings_.broker +
                       " as " + settings_.clientId + (c.waiting ? ", " + std::to_string(c.waiting) + " message(s) waiting" : ""),
                   LogLevel::Notice);
    everConnected_ = true;
    // A dashboard that connects now sees each port's last state.
    std::shared_lock ports(portsMutex_);
    for (auto& [name, state] : ports_) {
        std::lock_guard lock(state->mutex);
        if (state->status.lastResult) publishStatus(*state);
    }
    return true;
}

void MqttBridge::run() {
    auto retry = kRetryFirst;
    while (true) {
        if (stopping_) {
            if (!connected_ || buffer_.empty() || std::chrono::steady_clock::now() >= flushUntil_) break;
        }
        if (!connected_) {
            if (stopping_) break;
            if (connect()) {
                retry = kRetryFirst;
                continue;
            }
            if (!waitOrStop(retry)) break;
            retry = std::min(retry * 2, kRetryLast);
            continue;
        }
        std::vector<MqttBuffer::Outgoing> batch = buffer_.take(std::chrono::steady_clock::now() + kSenderSlice);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const MqttBuffer::Outgoing& o = batch[i];
            try {
                auto msg = mqtt::make_message(o.message.topic, o.message.payload, o.message.qos, o.message.retained);
                client_->publish(msg, reinterpret_cast<void*>(static_cast<std::uintptr_t>(o.sequence)), *callbacks_);
            } catch (const mqtt::exception& e) {
                if (e.get_return_code() == MQTTASYNC_MAX_BUFFERED_MESSAGES) {
                    // The client's own queue is full: this message and the rest
                    // of the batch go a little later, in their order.
                    for (std::size_t k = i; k < batch.size(); ++k) buffer_.retry(batch[k].sequence);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                } else {
                    onConnectionLost(failureText(e));
                }
                break;
            }
        }
    }
    if (connected_) {
        try {
            client_->publish(gatewayStatusTopic(settings_.prefix), std::string(kGatewayOffline), 1, true)
                ->wait_for(std::chrono::seconds(1));
            client_->disconnect()->wait_for(std::chrono::seconds(1));
        } catch (const mqtt::exception&) {
            // Gone already: the broker sends the will.
        }
        connected_ = false;
    }
}

void MqttBridge::onConnectionLost(const std::string& cause) {
    if (!connected_.exchange(false)) return;
    buffer_.setOnline(false);
    if (!stopping_)
        output_.notice("mqtt: lost the connection to " + settings_.broker + (cause.empty() ? "" : " (" + cause + ")") +
                           "; keeping up to " + std::to_string(settings_.buffer) + " message(s) until it is back",
                       LogLevel::Warning);
}

void MqttBridge::lineChanged(const LineEvent& event) {
    PortState* found = findPort(std::string(event.port));
    if (!found) return;
    PortState& state = *found;
    std::lock_guard lock(state.mutex);
    if (state.status.lineOpen == event.open) return;
    state.status.lineOpen = event.open;
    if (state.status.lastResult) {
        state.lastSent = std::chrono::steady_clock::now();
        publishStatus(state);
    }
}

void MqttBridge::pollDone(const PollReport& p) {
    const int qos = settings_.qos;
    buffer_.push(MqttMessage {pollTopic(settings_.prefix, p.port, p.method), formatPollJson(p), qos, false});
    if (settings_.values == MqttValues::Topics)
        for (const ValueChange& c : p.changes)
            buffer_.push(MqttMessage {valueTopic(settings_.prefix, p.port, c.kind, c.address),
                                      valuePayload(c.kind, c.value), qos, true});
    PortState* found = findPort(p.port);
    if (!found) return;
    PortState& state = *found;
    std::lock_guard lock(state.mutex);
    PortStatus& s = state.status;
    bool changed = s.lastResult != p.result;
    s.lastResult = p.result;
    s.lastError = p.error;
    // When the poll ended.
    s.time = p.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(p.durationMs));
    ++s.polls;
    if (p.result != VX_RESULT_DONE) ++s.failed;
    auto now = std::chrono::steady_clock::now();
    if (changed || now - state.lastSent >= kStatusInterval) {
        state.lastSent = now;
        publishStatus(state);
    }
}

void MqttBridge::publishStatus(PortState& state) {
    state.status.messages = buffer_.counts();
    buffer_.push(MqttMessage {portStatusTopic(settings_.prefix, state.status.port), portStatusJson(state.status),
                              settings_.qos, true});
}

void MqttBridge::refuseWrite(std::string_view port, std::string_view id, std::string_view reason) {
    buffer_.push(MqttMessage {writeResultTopic(settings_.prefix, port), writeRefusalJson(id, port, reason),
                              settings_.qos, false});
}

void MqttBridge::onMessage(const std::string& topic, const std::string& payload) {
    // Held until the write is handed to its port: a reload does not take the
    // port away meanwhile.
    std::shared_lock ports(portsMutex_);
    auto it = writeTopics_.find(topic);
    if (it == writeTopics_.end()) return;
    PortState& state = *it->second;
    const std::string& name = state.status.port;
    ParsedWrite parsed = parseWriteRequest(payload, writeTarget(state.port->config(), state.port->plugin().title()));
    if (!settings_.writesEnabled(name)) {
        refuseWrite(name, parsed.id, "writes from the broker are not enabled for port " + name);
        return;
    }
    if (!parsed.request) {
        refuseWrite(name, parsed.id, parsed.error);
        return;
    }
    if (state.port == nullptr) {
        refuseWrite(name, parsed.id, "port " + name + " is no longer polled (the configuration was reloaded)");
        return;
    }
    if (++state.writesWaiting > kMqttWritesWaiting) {
        --state.writesWaiting;
        refuseWrite(name, parsed.id, "too many writes waiting for port " + name);
        return;
    }
    // On the port's thread, between two polls.
    state.port->tasks().post([this, &state, target = state.port, r = *parsed.request, id = parsed.id] {
        WriteReport report = target->write(r);
        output_.write(report);
        buffer_.push(MqttMessage {writeResultTopic(settings_.prefix, state.status.port), writeResultJson(id, report),
                                  settings_.qos, false});
        --state.writesWaiting;
    });
}

}  // namespace vxhost
