#include "session.h"

#include <cmath>
#include <stdexcept>
#include <variant>

#include "bdseq_file.h"
#include "command.h"
#include "host_state.h"
#include "payload.h"
#include "topics.h"

namespace vxhost::sparkplug {
namespace {

constexpr std::string_view kBdSeq = "bdSeq";
constexpr std::string_view kRebirth = "Node Control/Rebirth";
constexpr std::size_t kNodeControls = 2;  // bdSeq and Rebirth, ahead of the node metrics
constexpr std::uint64_t kRebirthAlias = 1;

void requireId(std::string_view what, std::string_view id) {
    if (std::string fault = idFault(id); !fault.empty())
        throw std::invalid_argument(std::string(what) + " '" + shownText(id) + "' " + fault);
}

double number(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&v)) return static_cast<double>(*u);
    return std::get<double>(v);
}

bool isNumber(const Value& v) { return !std::holds_alternative<bool>(v) && !std::holds_alternative<std::string>(v); }

bool sameValue(const Value& a, const Value& b) {
    if (const auto* x = std::get_if<double>(&a))
        if (const auto* y = std::get_if<double>(&b)) return *x == *y || (std::isnan(*x) && std::isnan(*y));
    return a == b;
}

// Whether `now` is to be reported after `before`: another quality, a value
// come or gone, or a value moved past the deadband.
bool changed(const MetricDef& def, const MetricValue& before, const MetricValue& now) {
    if (before.quality != now.quality || before.value.has_value() != now.value.has_value()) return true;
    if (!now.value) return false;
    if (def.deadband > 0 && isNumber(*now.value) && isNumber(*before.value)) {
        double a = number(*before.value), b = number(*now.value);
        if (std::isnan(a) || std::isnan(b)) return std::isnan(a) != std::isnan(b);
        return std::fabs(b - a) > def.deadband;
    }
    return !sameValue(*before.value, *now.value);
}

std::uint64_t at(const MetricValue& v, std::uint64_t nowMs) { return v.timestamp ? v.timestamp : nowMs; }

}  // namespace

std::vector<NodeMetric> nodeInfoMetrics(std::string_view vxhostVersion,
                                        const std::vector<std::pair<std::string, std::string>>& pluginVersions,
                                        std::size_t portCount) {
    std::vector<NodeMetric> out;
    out.push_back({MetricDef {"Properties/vxhost version", MetricType::String, "", "the version of vxhost"},
                   Value {std::string(vxhostVersion)}});
    out.push_back({MetricDef {"Properties/Port count", MetricType::UInt32, "", "the ports this run polls"},
                   Value {static_cast<std::uint64_t>(portCount)}});
    for (const auto& [plugin, version] : pluginVersions)
        out.push_back({MetricDef {"Properties/Plug-ins/" + plugin, MetricType::String, "",
                                  "the interface version of the plug-in " + plugin},
                       Value {version}});
    return out;
}

Session::Session(SessionConfig config, SessionOutput& output) : config_(std::move(config)), out_(output) {
    requireId("group_id", config_.groupId);
    requireId("edge_node_id", config_.edgeNodeId);
    if (!config_.primaryHost.empty()) requireId("primary_host", config_.primaryHost);
    if (config_.bufferLimit == 0) config_.bufferLimit = 1;

    Unit node;
    node.defs.push_back(MetricDef {std::string(kBdSeq), MetricType::Int64});
    node.defs.push_back(MetricDef {std::string(kRebirth), MetricType::Bool, "", "", true});
    node.current.resize(kNodeControls);
    node.current[1].value = Value {false};
    for (const NodeMetric& m : config_.nodeMetrics) {
        node.defs.push_back(m.def);
        MetricValue v;
        v.value = valueAs(m.def.type, m.value);
        if (!v.value) throw std::invalid_argument("node metric '" + shownText(m.def.name) + "': the value does not fit its type");
        node.current.push_back(v);
    }
    units_.push_back(std::move(node));
    Unit& n = units_.front();
    n.reported = n.current;
    n.misfitLogged.assign(n.defs.size(), false);
    for (std::size_t k = 0; k < n.defs.size(); ++k) {
        const std::string& name = n.defs[k].name;
        if (name.empty() || !validText(name))
            throw std::invalid_argument("a metric of the node has no name or one that is not UTF-8 text");
        if (!n.byName.emplace(name, k).second)
            throw std::invalid_argument("metric '" + shownText(name) + "' of the node is given twice");
    }
    nextAlias_ = n.defs.size();
    for (const DeviceDef& d : config_.devices) {
        for (const Unit& u : units_)
            if (u.id == d.id) throw std::invalid_argument("device_id '" + d.id + "' is given twice");
        units_.push_back(deviceUnit(d));
        units_.back().firstAlias = nextAlias_;
        nextAlias_ += d.metrics.size();
    }
    if (!config_.bdSeqFile.empty()) {
        LoadedBdSeq loaded = loadBdSeq(config_.bdSeqFile);
        previousBdSeq_ = loaded.last;
        if (!loaded.last) out_.log("sparkplug: " + loaded.note + ": the first connection has bdSeq 0");
    }
}

Session::Unit Session::deviceUnit(const DeviceDef& d) const {
    requireId("device_id", d.id);
    Unit u;
    u.id = d.id;
    u.defs = d.metrics;
    u.current.resize(d.metrics.size());
    u.reported = u.current;
    u.misfitLogged.assign(u.defs.size(), false);
    for (std::size_t k = 0; k < u.defs.size(); ++k) {
        const std::string& name = u.defs[k].name;
        if (name.empty() || !validText(name))
            throw std::invalid_argument("a metric of device '" + u.id + "' has no name or one that is not UTF-8 text");
        if (!u.byName.emplace(name, k).second)
            throw std::invalid_argument("metric '" + shownText(name) + "' of device '" + u.id + "' is given twice");
    }
    return u;
}

void Session::setDevices(const std::vector<DeviceDef>& devices, std::uint64_t nowMs) {
    std::vector<Unit> next;
    next.push_back(std::move(units_.front()));
    std::vector<std::size_t> was(units_.size(), 0);  // an old unit's new index; 0: it goes
    std::vector<std::size_t> born;                    // the new units to be born
    try {
        for (const DeviceDef& d : devices) {
            for (std::size_t k = 1; k < next.size(); ++k)
                if (next[k].id == d.id) throw std::invalid_argument("device_id '" + d.id + "' is given twice");
            std::size_t old = 0;
            for (std::size_t k = 1; k < units_.size() && old == 0; ++k)
                if (was[k] == 0 && units_[k].id == d.id && units_[k].defs == d.metrics) old = k;
            if (old != 0) {
                was[old] = next.size();
                next.push_back(std::move(units_[old]));
                continue;
            }
            born.push_back(next.size());
            next.push_back(deviceUnit(d));
        }
    } catch (...) {
        // Nothing changes: the units moved so far go back.
        units_.front() = std::move(next.front());
        for (std::size_t k = 1; k < units_.size(); ++k)
            if (was[k] != 0) units_[k] = std::move(next[was[k]]);
        throw;
    }
    for (std::size_t k = 1; k < units_.size(); ++k)
        if (was[k] == 0 && units_[k].born) unitDeath(k, nowMs);
    for (std::size_t k : born) {
        next[k].firstAlias = nextAlias_;
        nextAlias_ += next[k].defs.size();
    }
    std::uint64_t lost = 0;
    std::deque<Batch> kept;
    for (Batch& b : buffer_) {
        if (b.unit == 0 || was[b.unit] != 0) {
            if (b.unit != 0) b.unit = was[b.unit];
            kept.push_back(std::move(b));
        } else {
            lost += b.values.size();
        }
    }
    dropped_ += lost;
    buffer_ = std::move(kept);
    units_ = std::move(next);
    if (phase_ == Phase::Born)
        for (std::size_t k : born)
            if (units_[k].online) unitBirth(k, nowMs);
}

void Session::unitDeath(std::size_t unit, std::uint64_t nowMs) {
    units_[unit].born = false;
    PayloadOut p;
    p.timestamp = nowMs;
    p.seq = nextSeq();
    out_.publish(topic(unit, false, true), encodePayload(p), 0, false);
}

std::vector<std::string> Session::subscriptions() const {
    std::vector<std::string> topics {nodeTopic(config_.groupId, MessageType::NCMD, config_.edgeNodeId),
                                     deviceTopic(config_.groupId, MessageType::DCMD, config_.edgeNodeId, "+")};
    if (!config_.primaryHost.empty()) topics.push_back(stateTopic(config_.primaryHost));
    return topics;
}

std::uint64_t Session::alias(std::size_t device, std::size_t metric) const {
    return units_.at(device + 1).firstAlias + metric;
}

std::uint64_t Session::nextSeq() {
    std::uint64_t seq = seq_;
    seq_ = static_cast<std::uint8_t>(seq_ + 1);
    return seq;
}

std::string Session::topic(std::size_t unit, bool birth, bool death) const {
    if (unit == 0)
        return nodeTopic(config_.groupId, birth ? MessageType::NBIRTH : death ? MessageType::NDEATH : MessageType::NDATA,
                         config_.edgeNodeId);
    return deviceTopic(config_.groupId, birth ? MessageType::DBIRTH : death ? MessageType::DDEATH : MessageType::DDATA,
                       config_.edgeNodeId, units_[unit].id);
}

std::string Session::ndeathPayload(std::uint64_t nowMs) const {
    Value bd {static_cast<std::int64_t>(bdSeq_)};
    PayloadOut p;
    p.timestamp = nowMs;
    MetricOut m;
    m.name = kBdSeq;
    m.timestamp = nowMs;
    m.type = MetricType::Int64;
    m.withDatatype = true;
    m.value = &bd;
    p.metrics.push_back(m);
    return encodePayload(p);
}

Message Session::nextConnection(std::uint64_t nowMs) {
    bdSeq_ = previousBdSeq_ ? static_cast<std::uint8_t>(*previousBdSeq_ + 1) : 0;
    previousBdSeq_ = bdSeq_;
    willPrepared_ = true;
    if (!config_.bdSeqFile.empty())
        if (std::string fault = saveBdSeq(config_.bdSeqFile, bdSeq_); !fault.empty())
            out_.log("sparkplug: " + fault + ": a restart begins again at bdSeq 0");
    return Message {topic(0, false, true), ndeathPayload(nowMs), 1, false};
}

void Session::connected(std::uint64_t nowMs) {
    if (!willPrepared_) throw std::logic_error("Session::connected() before nextConnection()");
    connected_ = true;
    if (config_.primaryHost.empty() || hostOnline_) {
        birth(nowMs);
        return;
    }
    phase_ = Phase::WaitingForHost;
    out_.log("sparkplug: waiting for the primary host '" + config_.primaryHost + "' to be online before the births");
}

void Session::endSession() {
    connected_ = false;
    phase_ = Phase::Disconnected;
    hostOnline_ = false;
    for (Unit& u : units_) u.born = false;
}

void Session::connectionLost() { endSession(); }

void Session::stop(std::uint64_t nowMs) {
    if (connected_) out_.publish(topic(0, false, true), ndeathPayload(nowMs), 1, false);
    endSession();
}

void Session::birth(std::uint64_t nowMs) {
    seq_ = 0;
    phase_ = Phase::Born;
    for (std::size_t k = 0; k < units_.size(); ++k) {
        Unit& u = units_[k];
        u.born = false;
        if (k == 0) {
            u.current[0].value.emplace(std::in_place_type<std::int64_t>, bdSeq_);
            u.current[0].timestamp = 0;
        }
        if (u.online) unitBirth(k, nowMs);
    }
    flushHistory(nowMs);
}

void Session::unitBirth(std::size_t unit, std::uint64_t nowMs) {
    Unit& u = units_[unit];
    PayloadOut p;
    p.timestamp = nowMs;
    p.seq = nextSeq();
    p.metrics.reserve(u.defs.size());
    for (std::size_t k = 0; k < u.defs.size(); ++k) {
        const MetricDef& def = u.defs[k];
        const MetricValue& v = u.current[k];
        MetricOut m;
        m.name = def.name;
        m.alias = u.firstAlias + k;
        m.timestamp = at(v, nowMs);
        m.type = def.type;
        m.withDatatype = true;
        m.value = v.value ? &*v.value : nullptr;
        m.unit = def.unit;
        m.description = def.description;
        if (v.quality != Quality::Good) m.quality = v.quality;
        p.metrics.push_back(m);
    }
    out_.publish(topic(unit, true, false), encodePayload(p), 0, false);
    u.reported = u.current;
    u.born = true;
}

void Session::publishData(std::size_t unit, const std::vector<std::pair<std::size_t, MetricValue>>& values,
                          bool historical, std::uint64_t nowMs) {
    Unit& u = units_[unit];
    PayloadOut p;
    p.timestamp = nowMs;
    p.seq = nextSeq();
    p.metrics.reserve(values.size());
    for (const auto& [k, v] : values) {
        MetricOut m;
        m.alias = u.firstAlias + k;
        m.timestamp = at(v, nowMs);
        m.type = u.defs[k].type;
        m.value = v.value ? &*v.value : nullptr;
        m.historical = historical;
        // Quality goes with every value that is not good, and with the good
        // one that ends a stale or bad spell (the host holds the last quality).
        if (v.quality != Quality::Good || (!historical && u.reported[k].quality != Quality::Good)) m.quality = v.quality;
        p.metrics.push_back(m);
    }
    out_.publish(topic(unit, false, false), encodePayload(p), 0, false);
}

MetricValue Session::checked(Unit& u, std::size_t metric, const MetricValue& value, std::uint64_t nowMs) {
    MetricValue v = value;
    v.timestamp = at(value, nowMs);
    if (!value.value) return v;
    const MetricDef& def = u.defs[metric];
    v.value = valueAs(def.type, *value.value);
    if (!v.value) {
        // Never a wrong value: one that does not fit the metric goes as null, quality bad.
        v.quality = Quality::Bad;
        if (!u.misfitLogged[metric]) {
            u.misfitLogged[metric] = true;
            out_.log("sparkplug: metric '" + shownText(def.name) + "'" + (u.id.empty() ? "" : " of device '" + u.id + "'") +
                     ": the value " + valueText(*value.value) + " is not a " + std::string(datatypeName(def.type)) +
                     ": sent as null with quality bad");
        }
    }
    return v;
}

void Session::changes(std::size_t unit, std::size_t offset, const std::vector<MetricUpdate>& updates,
                      std::uint64_t nowMs) {
    Unit& u = units_[unit];
    const bool live = phase_ == Phase::Born && u.born;
    std::vector<std::pair<std::size_t, MetricValue>> out;
    for (const MetricUpdate& update : updates) {
        std::size_t k = update.metric + offset;
        if (update.metric >= u.defs.size() - offset)
            throw std::out_of_range("Session: metric " + std::to_string(update.metric) + " of a unit with " +
                                    std::to_string(u.defs.size() - offset));
        MetricValue v = checked(u, k, update.value, nowMs);
        const MetricValue& base = live ? u.reported[k] : u.current[k];
        if (!changed(u.defs[k], base, v)) {
            u.current[k] = v;
            continue;
        }
        u.current[k] = v;
        out.emplace_back(k, std::move(v));
    }
    if (out.empty()) return;
    if (live) {
        publishData(unit, out, false, nowMs);
        for (const auto& [k, v] : out) u.reported[k] = v;
        return;
    }
    if (phase_ == Phase::Born || !u.online) return;  // a device whose line is lost: nothing to keep
    if (buffer_.size() >= config_.bufferLimit) {
        dropped_ += buffer_.front().values.size();
        buffer_.pop_front();
        if (!dropLogged_) {
            dropLogged_ = true;
            out_.log("sparkplug: the buffer of " + std::to_string(config_.bufferLimit) +
                     " messages is full: the oldest values are dropped");
        }
    }
    buffer_.push_back(Batch {unit, std::move(out)});
}

void Session::valuesChanged(std::size_t device, const std::vector<MetricUpdate>& updates, std::uint64_t nowMs) {
    changes(device + 1, 0, updates, nowMs);
}

void Session::nodeValuesChanged(const std::vector<MetricUpdate>& updates, std::uint64_t nowMs) {
    changes(0, kNodeControls, updates, nowMs);
}

void Session::flushHistory(std::uint64_t nowMs) {
    std::uint64_t lost = 0;
    for (const Batch& b : buffer_) {
        if (units_[b.unit].born) publishData(b.unit, b.values, true, nowMs);
        else lost += b.values.size();
    }
    if (lost > 0)
        out_.log("sparkplug: " + std::to_string(lost) + " kept values of devices whose line is lost are dropped");
    dropped_ += lost;
    buffer_.clear();
    dropLogged_ = false;
}

void Session::lineLost(std::size_t device, std::uint64_t nowMs) {
    Unit& u = units_.at(device + 1);
    u.online = false;
    if (u.born) unitDeath(device + 1, nowMs);
}

void Session::lineBack(std::size_t device, std::uint64_t nowMs) {
    Unit& u = units_.at(device + 1);
    u.online = true;
    if (phase_ == Phase::Born && !u.born) unitBirth(device + 1, nowMs);
}

void Session::rebirth(std::uint64_t nowMs) {
    if (phase_ == Phase::Born) birth(nowMs);
}

void Session::refuse(Inbound& in, const std::string& reason) {
    out_.log("sparkplug: " + reason);
    in.refusals.push_back(reason);
}

Inbound Session::received(std::string_view topicText, std::string_view payload, std::uint64_t nowMs) {
    Inbound in;
    std::optional<Topic> t = parseTopic(topicText);
    if (!t) return in;
    if (t->state) {
        if (!config_.primaryHost.empty() && t->hostId == config_.primaryHost) hostState(t->hostId, payload, nowMs, in);
        return in;
    }
    if (t->group != config_.groupId || t->node != config_.edgeNodeId) return in;
    if (t->type == MessageType::NCMD) nodeCommand(payload, nowMs, in);
    else if (t->type == MessageType::DCMD) deviceCommand(t->device, payload, in);
    if (in.kind == Inbound::Kind::Ignored && !in.refusals.empty()) in.kind = Inbound::Kind::Refused;
    return in;
}

void Session::hostState(std::string_view hostId, std::string_view payload, std::uint64_t nowMs, Inbound& in) {
    auto parsed = parseHostState(payload);
    if (const auto* fault = std::get_if<std::string>(&parsed)) {
        refuse(in, "STATE of the primary host '" + std::string(hostId) + "' refused: " + *fault);
        in.kind = Inbound::Kind::Refused;
        return;
    }
    const HostState& s = std::get<HostState>(parsed);
    if (lastStateTimestamp_ && s.timestamp < *lastStateTimestamp_) return;  // older than one already taken
    lastStateTimestamp_ = s.timestamp;
    in.kind = Inbound::Kind::HostState;
    if (s.online == hostOnline_) return;
    hostOnline_ = s.online;
    if (s.online) {
        out_.log("sparkplug: the primary host '" + config_.primaryHost + "' is online");
        if (connected_ && phase_ != Phase::Born) birth(nowMs);
        return;
    }
    out_.log("sparkplug: the primary host '" + config_.primaryHost + "' is offline" +
             (phase_ == Phase::Born ? ": NDEATH, and the connection ends; values are kept until it is back" : ""));
    if (phase_ != Phase::Born) return;
    out_.publish(topic(0, false, true), ndeathPayload(nowMs), 1, false);
    endSession();
    lastStateTimestamp_ = s.timestamp;
    out_.disconnect();
}

void Session::nodeCommand(std::string_view payload, std::uint64_t nowMs, Inbound& in) {
    auto decoded = decodeCommand(payload);
    if (const auto* fault = std::get_if<std::string>(&decoded)) return refuse(in, "NCMD refused: " + *fault);
    bool rebirthAsked = false;
    for (const CommandMetric& m : std::get<Command>(decoded).metrics) {
        bool isRebirth = m.alias ? *m.alias == kRebirthAlias && (!m.name || *m.name == kRebirth) : m.name && *m.name == kRebirth;
        if (!isRebirth) {
            refuse(in, "NCMD metric " + commandMetricLabel(m) + " refused: the node takes only '" + std::string(kRebirth) + "'");
            continue;
        }
        auto value = writeValue(units_[0].defs[1], m);
        if (const auto* fault = std::get_if<std::string>(&value)) {
            refuse(in, "NCMD '" + std::string(kRebirth) + "' refused: " + *fault);
            continue;
        }
        rebirthAsked = rebirthAsked || std::get<bool>(std::get<Value>(value));
    }
    if (!rebirthAsked) return;
    if (phase_ != Phase::Born) {
        out_.log("sparkplug: a rebirth is asked for before the births: they follow when the node is born");
        in.kind = Inbound::Kind::Ignored;
        return;
    }
    out_.log("sparkplug: rebirth asked for by NCMD");
    birth(nowMs);
    in.kind = Inbound::Kind::Rebirth;
}

void Session::deviceCommand(std::string_view device, std::string_view payload, Inbound& in) {
    std::size_t unit = 0;
    for (std::size_t k = 1; k < units_.size(); ++k)
        if (units_[k].id == device) unit = k;
    if (unit == 0) return refuse(in, "DCMD for device '" + shownText(device) + "' refused: the node has no such device");
    Unit& u = units_[unit];
    std::string where = "DCMD for device '" + u.id + "'";
    auto decoded = decodeCommand(payload);
    if (const auto* fault = std::get_if<std::string>(&decoded)) return refuse(in, where + " refused: " + *fault);
    for (const CommandMetric& m : std::get<Command>(decoded).metrics) {
        std::optional<std::size_t> k;
        if (m.alias) {
            if (*m.alias >= u.firstAlias && *m.alias < u.firstAlias + u.defs.size()) k = *m.alias - u.firstAlias;
            if (k && m.name && *m.name != u.defs[*k].name) k.reset();
        } else if (m.name) {
            if (auto found = u.byName.find(*m.name); found != u.byName.end()) k = found->second;
        }
        std::string label = commandMetricLabel(m);
        if (!k) {
            refuse(in, where + ": metric " + label + " refused: the device has no such metric");
            continue;
        }
        if (!u.defs[*k].writable) {
            refuse(in, where + ": metric " + label + " refused: it is not writable");
            continue;
        }
        auto value = writeValue(u.defs[*k], m);
        if (const auto* fault = std::get_if<std::string>(&value)) {
            refuse(in, where + ": metric " + label + " refused: " + *fault);
            continue;
        }
        in.writes.push_back(Write {unit - 1, *k, std::get<Value>(std::move(value))});
    }
    if (!in.writes.empty()) in.kind = Inbound::Kind::Writes;
}

}  // namespace vxhost::sparkplug
