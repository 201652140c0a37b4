// The edge node's Sparkplug session, driven by calls and without threads or
// sockets of its own: the caller tells it what happens (the broker connection
// is up or lost, a port's line is lost or back, values changed, a message
// came) and it publishes what Sparkplug asks for through a SessionOutput.
//
// The vxhost run is the edge node; each port is a device.  On each
// connection: NBIRTH (QoS 0) with bdSeq, "Node Control/Rebirth" and the node
// metrics, a DBIRTH per device whose line is up with every metric's current
// value (is_null where it has none), then DDATA (NDATA for node metrics) by
// exception, each metric by its alias, DDEATH when a line is lost and DBIRTH
// when it is back.  The NDEATH is the connection's will (QoS 1), with the
// NBIRTH's bdSeq, and is also published at a clean stop.  seq runs 0 to 255
// over all messages of the session and wraps; every NBIRTH starts it at 0.
// Aliases: 0 bdSeq, 1 "Node Control/Rebirth", then the node metrics, then
// each device's metrics in order; the same on every birth.  Timestamps are
// UTC milliseconds, given by the caller.
//
// With a primary host, the births wait until that host application's STATE
// says online; when it says offline the node publishes its NDEATH and asks
// for the connection to end (the caller connects again, and the births wait
// again).  Whenever the node is not born (broker away, host offline) changed
// values are kept in a buffer of at most `bufferLimit` messages, the oldest
// dropped first, and after the next births they are sent in order as DDATA
// flagged is_historical.
//
// The caller serialises all calls (one thread, or a lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "metric.h"

namespace vxhost::sparkplug {

// Where the session's messages go.
class SessionOutput {
public:
    virtual ~SessionOutput() = default;
    virtual void publish(const std::string& topic, const std::string& payload, int qos, bool retain) = 0;
    // End the connection now with an MQTT DISCONNECT (so the broker sends no
    // will: the NDEATH has been published).  The caller connects again later.
    virtual void disconnect() = 0;
    // A line for the run's log.
    virtual void log(const std::string& line) = 0;
};

struct Message {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
};

struct DeviceDef {
    std::string id;  // the port name
    std::vector<MetricDef> metrics;
};

// A node metric: its definition and its value (the node's own facts).
struct NodeMetric {
    MetricDef def;
    Value value;
};

// The node metrics of a vxhost run: "Properties/vxhost version",
// "Properties/Port count" and "Properties/Plug-ins/<plug-in>" (its version)
// for each plug-in.
std::vector<NodeMetric> nodeInfoMetrics(std::string_view vxhostVersion,
                                        const std::vector<std::pair<std::string, std::string>>& pluginVersions,
                                        std::size_t portCount);

struct SessionConfig {
    std::string groupId = "vxhost";
    std::string edgeNodeId;
    std::string primaryHost;  // empty: births at once on each connection
    std::vector<NodeMetric> nodeMetrics;
    std::vector<DeviceDef> devices;
    std::size_t bufferLimit = 10000;  // data messages kept while not born
    std::filesystem::path bdSeqFile;  // empty: bdSeq starts at 0 each run
};

struct MetricUpdate {
    std::size_t metric;  // index in the device's metrics (or the node metrics)
    MetricValue value;
};

// A write a DCMD asks for, checked against the metric's definition.
struct Write {
    std::size_t device;
    std::size_t metric;
    Value value;  // in the form valueAs() gives for the metric's type
};

// What a message from the broker led to.
struct Inbound {
    enum class Kind { Ignored, HostState, Rebirth, Writes, Refused };
    Kind kind = Kind::Ignored;
    std::vector<Write> writes;
    std::vector<std::string> refusals;  // each already in the log
};

class Session {
public:
    // Checks the ids (no '+', '#' or '/') and metric names (unique per
    // device), throwing std::invalid_argument; reads the bdSeq file, saying
    // in the log when it has none.
    Session(SessionConfig config, SessionOutput& output);

    // The topics to subscribe to (QoS 1) on each connection, before connected().
    std::vector<std::string> subscriptions() const;

    // The will of the next connection (NDEATH, QoS 1, not retained), with the
    // next bdSeq, which the file keeps from now on.  Called before each CONNECT.
    Message nextConnection(std::uint64_t nowMs);
    // The connection is up and subscribed: the births, unless they wait for
    // the primary host.  Throws std::logic_error before any nextConnection().
    void connected(std::uint64_t nowMs);
    // The connection is gone (the broker sends the will).
    void connectionLost();
    // A clean stop: the NDEATH, before the caller disconnects.
    void stop(std::uint64_t nowMs);

    void lineLost(std::size_t device, std::uint64_t nowMs);
    void lineBack(std::size_t device, std::uint64_t nowMs);
    void valuesChanged(std::size_t device, const std::vector<MetricUpdate>& updates, std::uint64_t nowMs);
    void nodeValuesChanged(const std::vector<MetricUpdate>& updates, std::uint64_t nowMs);
    // NBIRTH and DBIRTHs again, when born.
    void rebirth(std::uint64_t nowMs);
    // A reload changed the ports: the devices from now on, in their new
    // order (device indices follow it).  A device no longer among them, or
    // whose metrics changed, dies (DDEATH, when born); one new or changed
    // is born (DBIRTH, when the node is born) with metric aliases after
    // every alias given so far in the session; a device kept as it was
    // keeps its values and aliases.  Values kept for a device that went or
    // changed are dropped.  Checks the ids and names as the constructor
    // does (std::invalid_argument), before changing anything.
    void setDevices(const std::vector<DeviceDef>& devices, std::uint64_t nowMs);

    // A message on a subscribed topic: a primary host's STATE, an NCMD
    // (Rebirth), a DCMD (writes, returned for the caller to submit).
    Inbound received(std::string_view topic, std::string_view payload, std::uint64_t nowMs);

    enum class Phase { Disconnected, WaitingForHost, Born };
    Phase phase() const { return phase_; }
    std::uint8_t bdSeq() const { return bdSeq_; }
    std::size_t buffered() const { return buffer_.size(); }
    std::uint64_t dropped() const { return dropped_; }  // metric values never sent
    std::uint64_t alias(std::size_t device, std::size_t metric) const;

private:
    struct Unit {
        std::string id;  // empty: the node
        std::vector<MetricDef> defs;
        std::vector<MetricValue> current;   // as last given
        std::vector<MetricValue> reported;  // as last sent (valid while born)
        std::vector<bool> misfitLogged;
        std::unordered_map<std::string, std::size_t> byName;
        std::uint64_t firstAlias = 0;
        bool online = true;  // the line (always for the node)
        bool born = false;
    };
    struct Batch {
        std::size_t unit;
        std::vector<std::pair<std::size_t, MetricValue>> values;
    };

    Unit deviceUnit(const DeviceDef& def) const;
    void unitDeath(std::size_t unit, std::uint64_t nowMs);
    void birth(std::uint64_t nowMs);
    void unitBirth(std::size_t unit, std::uint64_t nowMs);
    void changes(std::size_t unit, std::size_t offset, const std::vector<MetricUpdate>& updates, std::uint64_t nowMs);
    void flushHistory(std::uint64_t nowMs);
    void publishData(std::size_t unit, const std::vector<std::pair<std::size_t, MetricValue>>& values,
                     bool historical, std::uint64_t nowMs);
    void endSession();
    void hostState(std::string_view hostId, std::string_view payload, std::uint64_t nowMs, Inbound& in);
    void nodeCommand(std::string_view payload, std::uint64_t nowMs, Inbound& in);
    void deviceCommand(std::string_view device, std::string_view payload, Inbound& in);
    void refuse(Inbound& in, const std::string& reason);
    MetricValue checked(Unit& u, std::size_t metric, const MetricValue& value, std::uint64_t nowMs);
    std::string topic(std::size_t unit, bool birth, bool death) const;
    std::string ndeathPayload(std::uint64_t nowMs) const;
    std::uint64_t nextSeq();

    SessionConfig config_;
    SessionOutput& out_;
    std::vector<Unit> units_;  // [0] the node, then the devices
    std::uint64_t nextAlias_ = 0;  // past every alias given in the session
    Phase phase_ = Phase::Disconnected;
    bool connected_ = false;
    bool willPrepared_ = false;
    std::optional<std::uint8_t> previousBdSeq_;
    std::uint8_t bdSeq_ = 0;
    std::uint8_t seq_ = 0;
    bool hostOnline_ = false;
    std::optional<std::uint64_t> lastStateTimestamp_;
    std::deque<Batch> buffer_;
    std::uint64_t dropped_ = 0;
    bool dropLogged_ = false;
};

}  // namespace vxhost::sparkplug
