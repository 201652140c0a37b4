#include "sparkplug_face.h"

#include <chrono>
#include <algorithm>
#include <map>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include <mosquitto.h>

#include "mqtt_client.h"

namespace vxhost::sparkplug {

namespace {

using namespace std::chrono_literals;

std::uint64_t nowMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

std::uint64_t msOf(Clock::time_point t) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

// The Sparkplug type of a point: its own, or Double for a whole type that
// is scaled (its engineering value is no longer whole).
MetricType metricType(const PointInfo& p) {
    bool scaled = p.scale != 1 || p.offset != 0;
    switch (p.type) {
        case PointType::Bool: return MetricType::Bool;
        case PointType::String: return MetricType::String;
        case PointType::Float64: return MetricType::Float64;
        case PointType::Float32: return scaled ? MetricType::Float64 : MetricType::Float32;
        case PointType::Int16: return scaled ? MetricType::Float64 : MetricType::Int16;
        case PointType::Uint16: return scaled ? MetricType::Float64 : MetricType::UInt16;
        case PointType::Int32: return scaled ? MetricType::Float64 : MetricType::Int32;
        case PointType::Uint32: return scaled ? MetricType::Float64 : MetricType::UInt32;
        case PointType::Int64: return scaled ? MetricType::Float64 : MetricType::Int64;
    }
    return MetricType::Float64;
}

}  // namespace

struct SparkplugFace::Device {
    PortHandle* port = nullptr;  // null once a reload took it away
    DeviceDef def;
    std::vector<Cell> cells;
    std::vector<std::optional<MetricValue>> given;  // as last handed to the session
    std::unique_ptr<Ear> ear;
    std::unique_ptr<Listening> listening;
    // Made by a reload: its line opened (or failed) before it listened, so
    // the first turn after the session has it takes the line as it is.
    bool fresh = false;
};

// A port's listener: marks the port changed, notes its line.
class SparkplugFace::Ear final : public Listener {
public:
    void polled(const PortHandle&, const PollReport&, std::string_view) override {
        changed.store(true, std::memory_order_release);
    }
    void wrote(const PortHandle&, const WriteReport&) override { changed.store(true, std::memory_order_release); }
    void lineChanged(const PortHandle&, const LineEvent& e) override {
        line.store(e.open ? 1 : 0, std::memory_order_release);
        changed.store(true, std::memory_order_release);
    }
    std::atomic<bool> changed {true};
    std::atomic<int> line {-1};  // -1: no change since last taken
    bool open = true;            // as the session was told (sender thread)
};

SparkplugFace::SparkplugFace(const FaceSettings& settings, FaceRun& run) : run_(run), settings_(settings) {
    std::string exposed;
    try {
        password_ = mqttPassword(settings_.connection, &exposed);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("sparkplug: ") + e.what());
    }
    if (!exposed.empty()) run.log().notice("sparkplug: " + exposed, LogLevel::Warning);
    BrokerAddress address = settings_.connection.address();
    host_ = address.host;
    port_ = address.port;

    SessionConfig config;
    config.groupId = settings_.connection.groupId;
    config.edgeNodeId = settings_.connection.edgeNodeId;
    config.primaryHost = settings_.connection.primaryHost;
    config.bufferLimit = settings_.connection.buffer;
    config.bdSeqFile = settings_.stateFile;
    std::vector<std::pair<std::string, std::string>> plugins;
    run.withPorts([&](std::span<PortHandle* const> ports) {
        for (PortHandle* p : ports) {
            std::shared_ptr<Device> d = makeDevice(*p);
            std::pair<std::string, std::string> plugin(p->info().title, p->info().version);
            if (std::find(plugins.begin(), plugins.end(), plugin) == plugins.end()) plugins.push_back(std::move(plugin));
            config.devices.push_back(d->def);
            devices_.push_back(std::move(d));
        }
    });
    config.nodeMetrics = nodeInfoMetrics(VXHOST_VERSION, plugins, devices_.size());
    session_ = std::make_unique<Session>(std::move(config), *this);

    initMosquittoLibrary();
    const std::string& id = settings_.connection.clientId;
    mosq_ = mosquitto_new(id.empty() ? nullptr : id.c_str(), true, this);
    if (!mosq_) throw std::runtime_error("sparkplug: cannot make an MQTT client");
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (int rc = setUpMqttClient(mosq_, settings_.connection, password_); rc != MOSQ_ERR_SUCCESS)
        throw std::runtime_error(std::string("sparkplug: TLS: ") + mosquitto_strerror(rc));
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
        auto* f = static_cast<SparkplugFace*>(self);
        if (rc != 0) {
            f->log(std::string("broker refused the connection: ") + mosquitto_connack_string(rc));
            return;
        }
        f->willSpent_ = true;
        std::vector<std::string> topics = f->session_->subscriptions();
        std::vector<char*> subs;
        for (std::string& t : topics) subs.push_back(t.data());
        mosquitto_subscribe_multiple(m, nullptr, static_cast<int>(subs.size()), subs.data(), 1, 0, nullptr);
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
        auto* f = static_cast<SparkplugFace*>(self);
        if (f->up_) return;
        f->up_ = true;
        if (!f->everConnected_) f->log("connected to " + f->settings_.connection.broker);
        f->everConnected_ = true;
        f->session_->connected(nowMs());
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
        auto* f = static_cast<SparkplugFace*>(self);
        Inbound in = f->session_->received(
            m->topic, std::string_view(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)),
            nowMs());
        for (const Write& w : in.writes) f->write(w);
        if (in.kind == Inbound::Kind::Refused) *f->refused_ += in.refusals.size();
    });
    mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int) { ++static_cast<SparkplugFace*>(self)->published_; });

    setWill();
    connect();
    thread_ = std::thread([this] { loop(); });
}

SparkplugFace::~SparkplugFace() {
    stop();
    for (auto& d : devices_) d->listening.reset();
    if (nextDevices_)
        for (auto& d : *nextDevices_) d->listening.reset();
    if (mosq_) mosquitto_destroy(mosq_);
}

void SparkplugFace::setWill() {
    Message will = session_->nextConnection(nowMs());
    mosquitto_will_set(mosq_, will.topic.c_str(), static_cast<int>(will.payload.size()), will.payload.data(), will.qos,
                       will.retain);
}

void SparkplugFace::connect() {
    int rc = mosquitto_connect(mosq_, host_.c_str(), port_, settings_.connection.keepAlive);
    if (rc != MOSQ_ERR_SUCCESS && !everConnected_)
        log("cannot reach " + settings_.connection.broker + ": " + mosquitto_strerror(rc) + " (trying again)");
}

void SparkplugFace::loop() {
    auto next = std::chrono::steady_clock::now();
    while (!stop_.load()) {
        int rc = mosquitto_loop(mosq_, 20, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            if (up_) {
                session_->connectionLost();
                log("connection to the broker lost (trying again)");
            }
            up_ = false;
            // The next connection's NDEATH, with the next bdSeq; a broker
            // that is away keeps the will no connection has taken yet.
            if (willSpent_) setWill();
            willSpent_ = false;
            std::this_thread::sleep_for(500ms);
            mosquitto_reconnect(mosq_);
        }
        if (std::chrono::steady_clock::now() >= next) {
            turn();
            next = std::chrono::steady_clock::now() + 50ms;
        }
    }
    // A clean stop: the last values, the NDEATH, and a DISCONNECT (no will).
    turn();
    if (up_) {
        session_->stop(nowMs());
        auto until = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < until && mosquitto_want_write(mosq_)) mosquitto_loop(mosq_, 20, 1);
        for (int i = 0; i < 5; ++i) mosquitto_loop(mosq_, 20, 1);
        mosquitto_disconnect(mosq_);
        mosquitto_loop(mosq_, 20, 1);
    }
}

std::shared_ptr<SparkplugFace::Device> SparkplugFace::makeDevice(PortHandle& port) {
    auto d = std::make_shared<Device>();
    d->port = &port;
    d->def.id = port.name();
    const auto& wp = settings_.writePorts;
    bool writes = std::find(wp.begin(), wp.end(), port.name()) != wp.end();
    for (const PointInfo& point : port.points().list()) {
        d->def.metrics.emplace_back(point.name, metricType(point), point.unit, point.description, writes && point.writable,
                                    point.deadband);
        d->cells.push_back(Cell {point.buffer, point.address});
    }
    d->given.resize(d->cells.size());
    d->ear = std::make_unique<Ear>();
    d->listening = run_.listen(port, *d->ear);
    return d;
}

// Every changed port's values and line, handed to the session; first the
// devices of a reload.
void SparkplugFace::turn() {
    std::lock_guard lock(portsMutex_);
    std::uint64_t now = nowMs();
    if (nextDevices_) {
        std::vector<DeviceDef> defs;
        for (const auto& d : *nextDevices_) defs.push_back(d->def);
        try {
            session_->setDevices(defs, now);
            devices_ = std::move(*nextDevices_);
            MetricValue count;
            count.value = Value {static_cast<std::uint64_t>(devices_.size())};
            session_->nodeValuesChanged({MetricUpdate {1, count}}, now);  // "Properties/Port count"
        } catch (const std::invalid_argument& e) {
            log(std::string("sparkplug: the ports of the reload are not served: ") + e.what());
        }
        nextDevices_.reset();
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            Device& d = *devices_[i];
            if (!d.fresh || !d.port) continue;
            d.fresh = false;
            d.ear->open = d.port->tally().line() == LineState::Open;
            if (d.ear->open) session_->lineBack(i, now);  // a device the dead line left unborn is born
            else session_->lineLost(i, now);
        }
    }
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        Device& d = *devices_[i];
        if (!d.port || !d.ear->changed.exchange(false, std::memory_order_acq_rel)) continue;
        int line = d.ear->line.exchange(-1, std::memory_order_acq_rel);
        if (line == 0 && d.ear->open) {
            d.ear->open = false;
            session_->lineLost(i, now);
        }
        bool reopened = line == 1 && !d.ear->open;
        std::vector<PointReading> readings = d.port->points().readAll();
        std::vector<MetricUpdate> updates;
        for (std::size_t k = 0; k < d.cells.size() && k < readings.size(); ++k) {
            const PointReading& r = readings[k];
            // Not yet polled on this port (one a reload made anew): the
            // value last given stands until the port has read the point.
            if (r.cycle == 0) continue;
            MetricValue v;
            if (r.value) {
                v.value = std::visit([](const auto& x) { return sparkplug::Value(x); }, *r.value);
                v.timestamp = msOf(r.goodTime);
            }
            v.quality = r.quality == PointQuality::Good ? Quality::Good
                        : r.quality == PointQuality::Stale ? Quality::Stale : Quality::Bad;
            const std::optional<MetricValue>& was = d.given[k];
            if (was && was->value == v.value && was->quality == v.quality) continue;
            d.given[k] = v;
            updates.push_back(MetricUpdate {k, v});
        }
        if (!updates.empty()) session_->valuesChanged(i, updates, now);
        if (reopened) {
            d.ear->open = true;
            session_->lineBack(i, now);
        }
    }
}

// A DCMD's write of a WORD metric: a word write to its cell's device
// address, by the port's rules and through the run's submit.
void SparkplugFace::write(const Write& w) {
    std::lock_guard lock(portsMutex_);
    if (w.device >= devices_.size() || !devices_[w.device]->port) return;
    Device& d = *devices_[w.device];
    if (w.metric >= d.cells.size()) return;
    const PointInfo& point = d.port->points().list().at(w.metric);
    std::string where = "DCMD for device '" + d.port->name() + "': write of '" + point.name + "'";
    WriteRequest request;
    try {
        double value = std::visit(
            [](const auto& x) -> double {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, std::string>) throw WriteRefused("a text is not written to a device");
                else return static_cast<double>(x);
            },
            w.value);
        request = d.port->points().writeRequest(point.name, value);
    } catch (const WriteRefused& e) {
        ++*refused_;
        log(where + " refused: " + e.what());
        return;
    }
    FaceRun& run = run_;
    auto refused = refused_;
    // Made from this port's point (its scale, its write), the write runs on
    // this port or not at all: a reload that makes the port anew before it
    // begins answers it rather than carry it to a point list that may differ.
    auto onThisPortOnly = [](const PortHandle&) { return false; };
    run_.submit(*d.port, WriteJob {{request}, {}, onThisPortOnly}, [&run, refused, where](WriteAnswer answer) {
        if (answer.ok()) return;
        ++*refused;
        std::string why = answer.text;
        if (why.empty() && !answer.reports.empty())
            why = answer.reports.back().error.empty() ? "result " + std::to_string(answer.reports.back().result)
                                                      : answer.reports.back().error;
        run.log().notice("sparkplug: " + where + " failed: " + why, LogLevel::Warning);
    });
}

void SparkplugFace::publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
}

void SparkplugFace::disconnect() { mosquitto_disconnect(mosq_); }

void SparkplugFace::log(const std::string& line) {
    run_.log().notice(line.rfind("sparkplug: ", 0) == 0 ? line : "sparkplug: " + line);
}

void SparkplugFace::portsChanged(std::span<PortHandle* const> ports) {
    std::lock_guard lock(portsMutex_);
    // The set the session is to have: a reload's still waiting, or its own.
    const std::vector<std::shared_ptr<Device>>& now = nextDevices_ ? *nextDevices_ : devices_;
    std::vector<std::shared_ptr<Device>> next;
    for (PortHandle* p : ports) {
        std::shared_ptr<Device> kept;
        for (const auto& d : now)
            if (d->port == p) kept = d;
        if (!kept) {
            kept = makeDevice(*p);
            kept->fresh = true;
            // The port made anew with the same points: the session keeps its
            // device, and the values given so far stand for it.
            for (const auto& d : now)
                if (d->def.id == kept->def.id && d->def.metrics == kept->def.metrics) kept->given = d->given;
        }
        next.push_back(kept);
    }
    // A port that goes is no longer read; the session hears of the new set
    // on the sender thread's next turn.
    auto letGo = [&](std::vector<std::shared_ptr<Device>>& list) {
        for (auto& d : list)
            if (std::find(next.begin(), next.end(), d) == next.end()) {
                d->listening.reset();
                d->port = nullptr;
            }
    };
    letGo(devices_);
    if (nextDevices_) letGo(*nextDevices_);
    nextDevices_ = std::move(next);
}

void SparkplugFace::stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
}

bool SparkplugFace::finish() {
    stop();
    run_.log().notice("sparkplug: " + std::to_string(published_.load()) + " messages published, " +
                      std::to_string(refused_->load()) + " commands refused or failed");
    return everConnected_;
}

std::vector<Measure> SparkplugFace::measures() const {
    return {{"vxhost_sparkplug_published_total", "counter", "Sparkplug messages handed to the broker connection.",
             {{"", static_cast<double>(published_.load())}}}};
}

}  // namespace vxhost::sparkplug
