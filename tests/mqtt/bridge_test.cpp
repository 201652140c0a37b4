// The bridge's own state, with no broker to reach (everything it makes
// waits in its buffer, counted): the ports a reload takes away leave
// nothing behind but their offline status, and point topics go by
// exception.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>

#include "FakePort.h"
#include "mqtt_bridge.h"

namespace vxhost {
namespace {

using test::FakePort;
using test::portInfo;

// The run as the bridge sees it: the ports of now, each listener heard as
// the test calls it, writes never run.
class FakeRun final : public FaceRun, public Log {
public:
    void withPorts(const std::function<void(std::span<PortHandle* const>)>& f) const override { f(ports); }
    std::unique_ptr<Listening> listen(PortHandle& port, Listener& listener) override {
        struct Heard final : Listening {
            Heard(FakeRun& r, PortHandle& p) : run(r), port(&p) {}
            ~Heard() override { run.listeners.erase(port); }
            FakeRun& run;
            PortHandle* port;
        };
        listeners[&port] = &listener;
        return std::make_unique<Heard>(*this, port);
    }
    std::shared_ptr<WriteTicket> submit(PortHandle&, WriteJob, WriteDone done) override {
        done(WriteAnswer {});
        return nullptr;
    }
    Log& log() override { return *this; }
    void notice(std::string_view text, LogLevel) override {
        std::lock_guard lock(mutex);
        notices.emplace_back(text);
    }
    std::uint64_t reloads(bool) const override { return 0; }
    std::vector<Measure> measures() const override { return {}; }
    std::optional<FaceDocument> document(std::string_view) override { return std::nullopt; }

    std::vector<PortHandle*> ports;
    std::map<PortHandle*, Listener*> listeners;
    std::mutex mutex;
    std::vector<std::string> notices;
};

MqttSettings settingsWith(MqttValues values) {
    MqttSettings s;
    s.broker = "tcp://127.0.0.1:1";  // nothing listens: every message waits
    s.clientId = "bridge-test";
    s.values = values;
    return s;
}

std::unique_ptr<FakePort> makePort(const std::string& name, int no, std::vector<PointInfo> points = {}) {
    MethodInfo m;
    m.stationName = "S";
    m.station = 1;
    m.kind = "Q";
    m.readSize = 4;
    return std::make_unique<FakePort>(portInfo(name, no, {m}), plainWrites(), std::move(points));
}

std::uint64_t made(const MqttBridge& bridge, MqttKind kind) { return bridge.counts().of(kind).made; }

// Reloads that take ports away and bring others: the bridge keeps a state
// and a batch for the ports of now only, and each port taken away has its
// status published once more, offline.
TEST(MqttBridge, PortsTakenAwayLeaveNothingButTheirOfflineStatus) {
    FakeRun run;
    auto a = makePort("A", 1);
    run.ports = {a.get()};
    MqttBridge bridge(settingsWith(MqttValues::Record), "", run, plainWrites());
    bridge.start();
    std::vector<std::unique_ptr<FakePort>> old;
    for (int reload = 0; reload < 200; ++reload) {
        auto p = makePort("P" + std::to_string(reload), 2);
        std::vector<PortHandle*> now {a.get(), p.get()};
        bridge.portsChanged(now);
        EXPECT_EQ(bridge.portStates(), 2u);
        EXPECT_EQ(bridge.batches(), 2u);
        old.push_back(std::move(p));  // a port taken away lives on a while in the run
    }
    std::uint64_t statuses = made(bridge, MqttKind::Status);
    std::vector<PortHandle*> onlyA {a.get()};
    bridge.portsChanged(onlyA);
    EXPECT_EQ(bridge.portStates(), 1u);
    EXPECT_EQ(bridge.batches(), 1u);
    EXPECT_EQ(made(bridge, MqttKind::Status), statuses + 1) << "P199's status, offline";
    EXPECT_EQ(made(bridge, MqttKind::Status), 200u) << "one for every port taken away";
    // Only the port of now is heard.
    EXPECT_EQ(run.listeners.size(), 1u);
    EXPECT_EQ(run.listeners.count(a.get()), 1u);
    // The counts still add up with the batches gone.
    MqttCounts c = bridge.counts();
    for (const MqttKindCounts& k : c.kinds) EXPECT_EQ(k.made, k.delivered + k.dropped + k.unsent + k.refused + k.waiting);
    bridge.finish(std::chrono::milliseconds(0));
}

// A poll's records of a port taken away are not lost with its batch: they
// wait as a message of their own.
TEST(MqttBridge, TheRecordsOfAPortTakenAwayStillWait) {
    FakeRun run;
    auto a = makePort("A", 1), b = makePort("B", 2);
    run.ports = {a.get(), b.get()};
    MqttBridge bridge(settingsWith(MqttValues::Record), "", run, plainWrites());
    bridge.start();
    PollReport poll;
    poll.port = "B";
    poll.cycle = 1;
    poll.result = 1;
    run.listeners.at(b.get())->polled(*b, poll, R"({"cycle":1})");
    std::vector<PortHandle*> onlyA {a.get()};
    bridge.portsChanged(onlyA);
    MqttCounts c = bridge.counts();
    EXPECT_EQ(c.of(MqttKind::Poll).made, 1u);
    EXPECT_EQ(c.of(MqttKind::Poll).waiting, 1u);
    bridge.finish(std::chrono::milliseconds(0));
}

PointInfo point(std::string name, int address, double deadband = 0) {
    PointInfo p;
    p.name = std::move(name);
    p.buffer = ValueKind::Word;
    p.address = address;
    p.deadband = deadband;
    p.methods = {0};
    return p;
}

// Point topics go by exception: a point's first reading, then what its
// port's thread marks as new (a change beyond the deadband, a new quality);
// a point named as a topic of the port's own has none.  At the end (and when
// its port goes) each point published says stale.
TEST(MqttBridge, PointTopicsGoByException) {
    struct Case {
        MqttValues values;
        std::uint64_t points;  // point messages during the polls
        std::uint64_t cells;   // cell messages
    };
    for (const Case& c : {Case {MqttValues::Topics, 3, 0}, Case {MqttValues::TopicsAndCells, 3, 4},
                          Case {MqttValues::Cells, 0, 4}, Case {MqttValues::Record, 0, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.values));
        FakeRun run;
        auto a = makePort("A", 1, {point("flow/rate", 0, 0.5), point("status", 1)});
        run.ports = {a.get()};
        MqttBridge bridge(settingsWith(c.values), "", run, plainWrites());
        bridge.start();
        // Four polls: the first reading, one not new (within the deadband), one new, then a failure.
        const bool changed[] = {true, false, true, true};
        const PointQuality quality[] = {PointQuality::Good, PointQuality::Good, PointQuality::Good, PointQuality::Stale};
        for (int k = 0; k < 4; ++k) {
            PointReading r;
            r.quality = quality[k];
            r.value = 10.0 + k;
            r.cycle = k + 1;
            r.changed = changed[k];
            std::vector<std::pair<std::size_t, PointReading>> readings {{0, r}, {1, r}};
            a->pointsResolved(readings);
            PollReport poll;
            poll.port = "A";
            poll.cycle = k + 1;
            poll.result = 1;
            poll.changes = {ValueChange {ValueKind::Word, 0, std::uint64_t(k)}};
            run.listeners.at(a.get())->polled(*a, poll, "{}");
        }
        EXPECT_EQ(made(bridge, MqttKind::Value), c.points + c.cells);
        bridge.finish(std::chrono::milliseconds(0));
        EXPECT_EQ(made(bridge, MqttKind::Value), c.points + c.cells + (c.points ? 1 : 0))
            << "one stale word for flow/rate at the end";
        bool warned = false;
        for (const std::string& n : run.notices) warned = warned || n.find("point 'status' of port A has no topic") != std::string::npos;
        EXPECT_EQ(warned, c.points > 0);
    }
}

}  // namespace
}  // namespace vxhost
