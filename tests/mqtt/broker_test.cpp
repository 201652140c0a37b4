// vxhost publishing to a real mosquitto that the test starts on a free port:
// the records of every poll, writes from the broker and their results, a
// broker that goes away and comes back, TLS with certificates of the test's
// own, and runs that deliver nothing (refused, unreachable).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <future>
#include <map>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "../e2e/process.h"
#include "broker.h"

namespace vxhost::mqtttest {
namespace {

using e2e::Background;
using e2e::Finished;
using nlohmann::json;
using namespace std::chrono_literals;

// Polls this close to the broker's stop may have been in flight then (sent, not yet
// acknowledged, or acknowledged and not yet handed on), however loaded the machine.
constexpr long long kInFlightMs = 2000;

int reg(int k) { return (k * 7 + 3) & 0xFF; }

std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(json::parse(line));
    return out;
}

// Milliseconds from the moment to the start of a poll record ("time":
// "2026-03-15T14:03:22.517+01:00", the local time of day), around midnight too.
long long msFrom(std::chrono::system_clock::time_point at, const json& record) {
    std::string t = record.at("time");
    int h = 0, m = 0, s = 0, ms = 0;
    std::sscanf(t.c_str() + t.find('T') + 1, "%d:%d:%d.%d", &h, &m, &s, &ms);
    std::time_t whole = std::chrono::system_clock::to_time_t(at);
    std::tm local {};
    localtime_r(&whole, &local);
    long long atMs = ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1000 +
                     std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    constexpr long long kDay = 86'400'000;
    long long d = (((h * 60LL + m) * 60 + s) * 1000 + ms - atMs) % kDay;
    return d > kDay / 2 ? d - kDay : d < -kDay / 2 ? d + kDay : d;
}

// The records of a batch: its payload is one JSON document, an array of
// them (or, with `lines`, JSON lines).
std::vector<json> batchRecords(const std::string& payload, bool lines = false) {
    if (lines) return jsonLines(payload);
    json batch = json::parse(payload);
    EXPECT_TRUE(batch.is_array()) << payload.substr(0, 200);
    return batch.get<std::vector<json>>();
}

// The records of the batches, in the order they came.
std::vector<json> recordsOf(const std::vector<Received>& messages, bool lines = false) {
    std::vector<json> out;
    for (const Received& r : messages)
        for (json& j : batchRecords(r.payload, lines)) out.push_back(std::move(j));
    return out;
}

// The cycles of the records among the messages (on <prefix>/<port>/records).
std::vector<long> cyclesOf(const std::vector<Received>& messages) {
    std::vector<long> cycles;
    for (const Received& r : messages)
        if (r.topic.ends_with("/records"))
            for (const json& j : batchRecords(r.payload)) cycles.push_back(j.at("cycle").get<long>());
    return cycles;
}

// The numbers of the summary's poll records ("12 poll record(s): 12 delivered
// in 3 message(s), 0 dropped (buffer of 10000 full), 0 not sent while offline
// (QoS 0), 0 left unsent") and the statuses made ("5 port status(es)
// delivered", or "6 port status(es): ...").
struct Summary {
    long made = -1, delivered = -1, messages = -1, dropped = -1, unsent = -1, left = -1;
    long statuses = -1;
};
Summary summaryOf(const std::string& err) {
    Summary s;
    std::smatch m;
    if (std::regex_search(err, m, std::regex(R"(vxhost: mqtt: (\d+) poll record\(s\): (\d+) delivered in (\d+) message\(s\), )"
                                             R"((\d+) dropped \(buffer of \d+ full\), (\d+) not sent while offline \(QoS 0\), )"
                                             R"((\d+) left unsent)"))) {
        s.made = std::stol(m[1]);
        s.delivered = std::stol(m[2]);
        s.messages = std::stol(m[3]);
        s.dropped = std::stol(m[4]);
        s.unsent = std::stol(m[5]);
        s.left = std::stol(m[6]);
    }
    if (std::regex_search(err, m, std::regex(R"(; (\d+) port status\(es\)[ :])"))) s.statuses = std::stol(m[1]);
    return s;
}

// A moment as a write record's "time" gives it: "2026-03-15T13:03:22.517Z".
std::string isoUtc(std::chrono::system_clock::time_point t) {
    std::time_t whole = std::chrono::system_clock::to_time_t(t);
    std::tm utc {};
    gmtime_r(&whole, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    long ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    return std::string(text) + "." + std::to_string(1000 + ms).substr(1) + "Z";
}

// A word write record to address 2.
std::string wordWrite(const std::string& id, int value, const std::string& more = "") {
    return R"({"id":")" + id + R"(","write":"word","station":1,"address":2,"value":)" + std::to_string(value) + more + "}";
}

// The write results among the messages, by their id.
std::map<std::string, std::vector<json>> resultsById(const std::vector<Received>& messages) {
    std::map<std::string, std::vector<json>> out;
    for (const Received& r : messages)
        if (r.topic.ends_with("/write/result")) {
            json j = json::parse(r.payload);
            out[j.at("id").is_string() ? j.at("id").get<std::string>() : j.at("id").dump()].push_back(j);
        }
    return out;
}

// What the gateway's status says: "online" or "offline" (its "status").
std::string gatewayState(const Received& r) {
    json j = json::parse(r.payload, nullptr, false);
    return j.is_object() && j.contains("status") ? j.at("status").get<std::string>() : "not a gateway status: " + r.payload;
}

// The value stored at a WORD address in a record, or -1.
long wordIn(const json& record, int address) {
    for (const json& v : record.at("values"))
        if (v.at("buffer") == "WORD" && v.at("address") == address) return v.at("value").get<long>();
    return -1;
}

class BrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = e2e::fromEnvironment("VXHOST");
        ASSERT_FALSE(host_.empty()) << "VXHOST must name the vxhost executable";
        std::filesystem::path bin = std::filesystem::path(host_).parent_path();
        sim_ = (bin / "vxsim").string();
        plugin_ = (bin / ".." / "plugins" / "vxtest_a_driver.so").lexically_normal().string();
        dir_ = std::filesystem::temp_directory_path() /
               ("vxhost-mqtt-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        sims_.clear();
        broker_.reset();
        std::filesystem::remove_all(dir_);
    }

    void startBroker(const std::string& extra = "") { broker_ = std::make_unique<Broker>(dir_ / "broker", extra); }

    // A port polling its own `vxsim test` with one scan method of registers 0..3.
    // The plug-in counts its time-outs in whole seconds of the clock, so a
    // limit of 1 s can end a poll that starts just before a second turns over
    // while the machine is busy; these tests are about the broker, not
    // time-outs, and every poll must succeed.
    std::string port(const std::string& name, int no) {
        sims_.push_back(std::make_unique<Background>(sim_, std::vector<std::string> {"test", "--pty"}));
        const std::string& first = sims_.back()->firstLine();
        EXPECT_EQ(first.rfind("PTY /dev/", 0), 0u) << first;
        return "[port " + name + "]\nplugin = " + plugin_ + "\nline = " + first.substr(4) + " 9600 8N1\nno = " +
               std::to_string(no) + "\nMAX_TIME_OUT_READ = 3\nMAX_TIME_OUT_WRITE = 3\n"
               "scanMethod = 0,0,Regs,1,0,Q,0,0,0,4,0,0,0\n";
    }
    std::string writeConfig(const std::string& text) {
        auto path = dir_ / "ports.conf";
        std::ofstream(path) << text;
        return path.string();
    }
    Finished vxhost(const std::vector<std::string>& args, std::optional<std::chrono::milliseconds> interrupt = {}) {
        return e2e::run(host_, args, 40s, interrupt);
    }

    std::string host_, sim_, plugin_;
    std::filesystem::path dir_;
    std::unique_ptr<Broker> broker_;
    std::vector<std::unique_ptr<Background>> sims_;
};

TEST_F(BrokerTest, TheDemoPublishesEveryPollWithItsValues) {
    startBroker();
    Subscriber sub(broker_->uri(), "watcher", "vxhost/#");
    Finished f = vxhost({"demo", "test", "--mqtt", broker_->uri(), "--count", "4", "--interval", "50", "--json"});
    ASSERT_EQ(f.exitCode, 0) << f.err;
    EXPECT_NE(f.err.find("mqtt: connected to " + broker_->uri()), std::string::npos) << f.err;
    ASSERT_TRUE(sub.waitFor([](auto& m) { return !m.empty() && gatewayState(m.back()) == "offline"; })) << f.err;

    // Each poll the host printed went to the port's records, the same record, in order.
    std::vector<json> printed = jsonLines(f.out);
    ASSERT_EQ(printed.size(), 12u) << f.out;  // 4 cycles of 3 scan methods
    std::vector<Received> messages = sub.on("vxhost/test/records");
    for (const Received& r : messages) EXPECT_FALSE(r.retained);
    EXPECT_EQ(recordsOf(messages), printed);
    EXPECT_LE(messages.size(), 8u) << "the polls of a cycle, 50 ms apart, go together";
    json first = recordsOf(messages).at(0);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(wordIn(first, k), reg(k)) << k;

    // The summary counts the poll records apart from the statuses.
    Summary summary = summaryOf(f.err);
    EXPECT_EQ(summary.made, 12) << f.err;
    EXPECT_EQ(summary.delivered, 12) << f.err;
    EXPECT_EQ(summary.messages, static_cast<long>(messages.size())) << f.err;
    EXPECT_EQ(summary.statuses, static_cast<long>(sub.on("vxhost/test/status").size())) << f.err;
    EXPECT_NE(f.err.find("; " + std::to_string(summary.statuses) + " port status(es) delivered\n"), std::string::npos)
        << f.err;

    auto gateway = sub.on("vxhost/status");
    ASSERT_EQ(gateway.size(), 2u);
    EXPECT_EQ(gatewayState(gateway[0]), "online");
    EXPECT_EQ(gatewayState(gateway[1]), "offline");
    // Both name the run's session and its ports; the port's status names the session too.
    EXPECT_EQ(json::parse(gateway[0].payload).at("ports"), json::array({"test"}));
    EXPECT_EQ(json::parse(gateway[1].payload).at("ports"), json::array({"test"}));
    std::string session = json::parse(gateway[0].payload).at("session");
    EXPECT_FALSE(session.empty());
    EXPECT_EQ(json::parse(gateway[1].payload).at("session"), session);
    for (const Received& r : sub.on("vxhost/test/status")) EXPECT_EQ(json::parse(r.payload).at("session"), session);
    json status = json::parse(sub.on("vxhost/test/status").back().payload);
    EXPECT_EQ(status.at("status"), "offline");  // vxhost polls it no more
    EXPECT_EQ(json::parse(sub.on("vxhost/test/status").front().payload).at("status"), "online");
    EXPECT_EQ(status.at("line"), "open");
    EXPECT_EQ(status.at("result"), 1);
    EXPECT_EQ(status.at("polls"), 12);
    EXPECT_EQ(status.at("failed"), 0);

    // Retained: a dashboard that comes later still sees the port and the gateway.
    Subscriber late(broker_->uri(), "late", "vxhost/+/status");
    Subscriber lateGateway(broker_->uri(), "late-gw", "vxhost/status");
    EXPECT_TRUE(late.waitFor([](auto& m) { return !m.empty(); }, 3s));
    EXPECT_TRUE(late.received().at(0).retained);
    EXPECT_EQ(json::parse(late.received().at(0).payload).at("status"), "offline");
    EXPECT_TRUE(lateGateway.waitFor([](auto& m) { return !m.empty() && gatewayState(m[0]) == "offline"; }, 3s));
}

// A batch is one JSON document, an array of records, unless JSON lines are
// asked for.
TEST_F(BrokerTest, BatchesAreJsonLinesWhenAskedFor) {
    startBroker();
    Subscriber sub(broker_->uri(), "watcher", "vxhost/A/records");
    std::string conf = writeConfig(port("A", 1) + "[mqtt]\nbroker = " + broker_->uri() + "\nbatch_format = lines\n");
    Finished f = vxhost({"poll", conf, "--count", "6", "--interval", "0", "--json"});
    ASSERT_EQ(f.exitCode, 0) << f.err;
    std::vector<json> printed = jsonLines(f.out);
    ASSERT_EQ(printed.size(), 6u);
    ASSERT_TRUE(sub.waitFor([&](auto& m) { return recordsOf(m, true).size() == printed.size(); })) << f.err;
    EXPECT_EQ(recordsOf(sub.received(), true), printed);
    for (const Received& r : sub.received()) EXPECT_EQ(r.payload.front(), '{') << r.payload;
}

TEST_F(BrokerTest, WritesRunOnTheirPortAndTheirResultsComeBack) {
    startBroker();
    std::string conf = writeConfig(port("A", 1) + port("B", 2) + "[mqtt]\nbroker = " + broker_->uri() +
                                   "\nprefix = site/gw1\nvalues = topics+cells\nrecords = each\nwrites = A\n");
    Subscriber sub(broker_->uri(), "operator", "site/gw1/#");
    auto run = std::async(std::launch::async, [&] { return vxhost({"poll", conf, "--interval", "100"}, 6s); });
    ASSERT_TRUE(sub.waitFor([](auto& m) {
        return std::any_of(m.begin(), m.end(), [](const Received& r) { return r.topic == "site/gw1/B/0"; }) &&
               std::any_of(m.begin(), m.end(), [](const Received& r) { return r.topic == "site/gw1/A/0"; });
    }));
    sub.publish("site/gw1/A/write", R"({"id":"w1","write":"word","station":1,"address":2,"value":99})");
    sub.publish("site/gw1/B/write", R"({"id":"w2","write":"word","station":1,"address":2,"value":99})");
    sub.publish("site/gw1/A/write", R"({"id":"w3","write":"word","station":1,"address":2})");
    sub.publish("site/gw1/A/write", "not json");
    sub.publish("site/gw1/A/write", R"({"id":)" + std::string(20000, '[') + std::string(20000, ']') + "}");
    auto results = [&](const std::string& portName) {
        std::vector<json> r;
        for (const Received& m : sub.on("site/gw1/" + portName + "/write/result")) r.push_back(json::parse(m.payload));
        return r;
    };
    ASSERT_TRUE(sub.waitFor([&](auto&) { return results("A").size() == 4 && results("B").size() == 1; }));

    std::vector<json> a = results("A");
    // Malformed records are answered at once; the write waits for its port.
    std::map<std::string, json> byId;
    for (const json& r : a) byId[r.at("id").is_null() ? "null" : r.at("id").get<std::string>()] = r;
    EXPECT_EQ(byId.at("w1").at("result"), 1) << byId.at("w1");
    EXPECT_EQ(byId.at("w1").at("meaning"), "ok");
    EXPECT_EQ(byId.at("w3").at("meaning"), "refused");
    EXPECT_EQ(byId.at("w3").at("error"), "the write has no value");
    std::vector<std::string> nullIdErrors;
    for (const json& r : a)
        if (r.at("id").is_null()) nullIdErrors.push_back(r.at("error").get<std::string>());
    std::sort(nullIdErrors.begin(), nullIdErrors.end());
    EXPECT_EQ(nullIdErrors, (std::vector<std::string> {"the write is not a JSON object", "the write nests deeper than 8 levels"}));
    json b = results("B").at(0);
    EXPECT_EQ(b.at("id"), "w2");
    EXPECT_TRUE(b.at("result").is_null());
    EXPECT_EQ(b.at("error"), "writes from the broker are not enabled for port B");

    // The simulator took the write: the next polls of A read 99, and its value topic holds it, retained.
    EXPECT_TRUE(sub.waitFor([](auto& m) {
        return std::any_of(m.begin(), m.end(), [](const Received& r) {
            return r.topic == "site/gw1/A/0" && wordIn(json::parse(r.payload), 2) == 99;
        });
    }));
    Finished f = run.get();
    EXPECT_EQ(f.exitCode, 0) << f.err;
    EXPECT_NE(f.err.find("; 5 write result(s) delivered\n"), std::string::npos) << f.err;
    Subscriber dashboard(broker_->uri(), "dashboard", "site/gw1/A/WORD/2");
    ASSERT_TRUE(dashboard.waitFor([](auto& m) { return !m.empty(); }, 3s));
    EXPECT_EQ(dashboard.received().at(0).payload, "99");
    EXPECT_TRUE(dashboard.received().at(0).retained);
    // Its point, named from its scan method (no point list), holds it too, stale now that vxhost is gone.
    Subscriber pointWatcher(broker_->uri(), "point-watcher", "site/gw1/A/Regs/Q/WORD_2");
    ASSERT_TRUE(pointWatcher.waitFor([](auto& m) { return !m.empty(); }, 3s));
    json point = json::parse(pointWatcher.received().at(0).payload);
    EXPECT_EQ(point.at("value"), 99) << point;
    EXPECT_EQ(point.at("quality"), "stale") << point;
    EXPECT_EQ(point.at("reason"), "vxhost stopped polling port A") << point;
    EXPECT_EQ(f.exitCode, 0) << f.err;
    for (const Received& r : sub.on("site/gw1/B/0")) EXPECT_NE(wordIn(json::parse(r.payload), 2), 99) << r.payload;
    for (const Received& r : sub.on("site/gw1/B/WORD/2")) EXPECT_EQ(r.payload, std::to_string(reg(2)));
}

// While the broker is away the records wait in the buffer and go, in order and
// once each, when it is back; what the bound cannot keep is dropped and counted.
TEST_F(BrokerTest, ABrokerAwayForSecondsLosesNothingWithinTheBound) {
    struct Case {
        int buffer;
        bool everyRecord;
    };
    for (const Case c : {Case {100000, true}, Case {20, false}}) {
        SCOPED_TRACE("buffer " + std::to_string(c.buffer));
        startBroker();
        std::string conf = writeConfig(port("A", 1) + "[mqtt]\nbroker = " + broker_->uri() + "\nbuffer = " +
                                       std::to_string(c.buffer) + "\n");
        auto sub = std::make_unique<Subscriber>(broker_->uri(), "keeper", "vxhost/A/#", true);
        // Long enough for the reconnect after the broker is back, whatever the
        // load: the retries wait up to 4 s.
        auto run = std::async(std::launch::async, [&] { return vxhost({"poll", conf, "--interval", "20", "--json"}, 14s); });
        ASSERT_TRUE(sub->waitFor([](auto& m) { return cyclesOf(m).size() > 10; }));
        auto stoppedAt = std::chrono::system_clock::now();
        broker_->stop();
        std::this_thread::sleep_for(3s);
        broker_->start();
        Finished f = run.get();
        ASSERT_EQ(f.exitCode, 0) << f.err;
        EXPECT_NE(f.err.find("mqtt: lost the connection to " + broker_->uri()), std::string::npos) << f.err;
        EXPECT_NE(f.err.find("mqtt: reconnected to " + broker_->uri()), std::string::npos) << f.err;

        std::vector<long> printed;
        std::set<long> inFlight;  // the cycles that may have been in flight when the broker stopped
        for (const json& p : jsonLines(f.out)) {
            printed.push_back(p.at("cycle").get<long>());
            if (std::abs(msFrom(stoppedAt, p)) <= kInFlightMs) inFlight.insert(printed.back());
        }
        ASSERT_GT(printed.size(), 200u) << "polling went on while the broker was away";
        ASSERT_TRUE(sub->waitFor([&](auto& m) {
            auto got = cyclesOf(m);
            return !got.empty() && got.back() == printed.back();
        })) << f.err;
        std::vector<long> got = cyclesOf(sub->on("vxhost/A/records"));
        // QoS 1 is at least once: what was in flight when the broker went
        // (sent, not yet acknowledged) is sent again when it is back, and the
        // broker hands on again what it had not yet handed on before it went;
        // those, polled about when it stopped, may come twice and out of turn.
        // Every other record comes once, in order; nothing may be lost, and
        // nothing come that was not polled.
        ASSERT_FALSE(inFlight.empty()) << "no poll about the broker's stop";
        std::vector<long> distinct = got;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        std::map<long, int> copies;
        std::vector<long> outside;  // the records outside the window, as they came
        for (long cycle : got) {
            if (++copies[cycle] > 1 && !inFlight.count(cycle))
                ADD_FAILURE() << "cycle " << cycle << " came again; only " << *inFlight.begin() << " .. "
                              << *inFlight.rbegin() << " were in flight when the broker stopped";
            if (!inFlight.count(cycle)) outside.push_back(cycle);
        }
        EXPECT_LE(got.size() - distinct.size(), inFlight.size()) << "sent again more than was in flight";
        EXPECT_TRUE(std::is_sorted(outside.begin(), outside.end())) << "records outside the window out of turn";
        // Taken at its first coming, each record comes in the order polled.
        std::vector<long> firsts;
        std::set<long> seen;
        for (long c : got)
            if (seen.insert(c).second) firsts.push_back(c);
        EXPECT_TRUE(std::is_sorted(firsts.begin(), firsts.end())) << "records out of their order";

        // Every poll record is counted once: delivered, dropped, not sent or left.
        Summary summary = summaryOf(f.err);
        EXPECT_EQ(summary.made, static_cast<long>(printed.size())) << f.err;
        EXPECT_EQ(summary.made, summary.delivered + summary.dropped + summary.unsent + summary.left) << f.err;
        EXPECT_NE(f.err.find(" dropped (buffer of " + std::to_string(c.buffer) + " full)"), std::string::npos) << f.err;
        long dropped = summary.dropped;
        json lastStatus = json::parse(sub->on("vxhost/A/status").back().payload);
        if (c.everyRecord) {
            EXPECT_EQ(firsts, printed);
            EXPECT_EQ(dropped, 0);
        } else {
            EXPECT_GT(dropped, 0);
            EXPECT_TRUE(std::includes(printed.begin(), printed.end(), distinct.begin(), distinct.end()));
            EXPECT_LE(static_cast<long>(printed.size() - distinct.size()), dropped);
            EXPECT_GT(lastStatus.at("messages").at("dropped").get<long>(), 0) << lastStatus;
        }
        sub.reset();
        broker_.reset();
        sims_.clear();
        std::filesystem::remove_all(dir_ / "broker");
    }
}

// The session is the broker's to keep: write records sent while vxhost's
// connection is down (the broker up) wait there and are each answered once
// vxhost is back, and so are those sent while vxhost starts again.
TEST_F(BrokerTest, WritesSentWhileVxhostIsAwayAreAnsweredWhenItIsBack) {
    startBroker();
    Relay relay(broker_->port());
    std::string conf = writeConfig(port("A", 1) + "[mqtt]\nbroker = " + relay.uri() + "\nwrites = A\n");
    Subscriber op(broker_->uri(), "operator", "vxhost/#");
    auto gatewaySays = [&](const std::string& state) {
        return op.waitFor([&](auto&) {
            auto gateway = op.on("vxhost/status");
            return !gateway.empty() && gatewayState(gateway.back()) == state;
        });
    };
    auto answered = [&](int writes) {
        return op.waitFor([&](auto& m) { return resultsById(m).size() >= static_cast<std::size_t>(writes); }, 30s);
    };
    constexpr int kWrites = 10;
    {
        e2e::Running host(host_, {"poll", conf, "--interval", "100"}, (dir_ / "vxhost").string());
        ASSERT_TRUE(op.waitFor([](auto& m) { return !cyclesOf(m).empty(); })) << host.err();
        relay.cut();
        ASSERT_TRUE(gatewaySays("offline")) << "the broker did not see vxhost go (its will)\n" << host.err();
        for (int n = 0; n < kWrites; ++n) op.publish("vxhost/A/write", wordWrite("away-" + std::to_string(n), 100 + n));
        // vxhost tries again meanwhile and is turned away.
        ASSERT_TRUE(host.waitForErr("mqtt: cannot connect to " + relay.uri(), 10s)) << host.err();
        relay.mend();
        ASSERT_TRUE(answered(kWrites)) << host.err();
        EXPECT_TRUE(host.waitForErr("mqtt: reconnected to " + relay.uri(), 1s)) << host.err();
        EXPECT_EQ(host.interrupt(), 0) << host.err();
    }
    ASSERT_TRUE(gatewaySays("offline"));
    for (int n = 0; n < kWrites; ++n) op.publish("vxhost/A/write", wordWrite("restart-" + std::to_string(n), 200 + n));
    e2e::Running again(host_, {"poll", conf, "--interval", "100"}, (dir_ / "again").string());
    ASSERT_TRUE(answered(2 * kWrites)) << again.err();
    EXPECT_EQ(again.interrupt(), 0) << again.err();

    auto results = resultsById(op.received());
    EXPECT_EQ(results.size(), static_cast<std::size_t>(2 * kWrites));
    for (const auto& [id, got] : results) {
        EXPECT_EQ(got.size(), 1u) << id << " answered " << got.size() << " times";
        EXPECT_EQ(got.front().at("meaning"), "ok") << got.front();
    }
}

// A write runs only within 30 s of its "time" (or, without one, of when it
// came): one older when it comes, or when its turn comes after the port was
// busy, is answered "not run: too old" and not run.
TEST_F(BrokerTest, AWriteOlderThanItsBoundIsNotRun) {
    startBroker();
    std::string a = port("A", 1);
    a.replace(a.find("MAX_TIME_OUT_READ = 3"), 21, "MAX_TIME_OUT_READ = 6");
    std::string conf = writeConfig(a + "[mqtt]\nbroker = " + broker_->uri() + "\nwrites = A\n");
    pid_t device = sims_.back()->pid();
    Subscriber op(broker_->uri(), "operator", "vxhost/A/#");
    e2e::Running host(host_, {"poll", conf, "--interval", "100"}, (dir_ / "vxhost").string());
    ASSERT_TRUE(op.waitFor([](auto& m) { return !cyclesOf(m).empty(); })) << host.err();
    auto now = std::chrono::system_clock::now();
    auto at = [](std::chrono::system_clock::time_point t) { return R"(,"time":")" + isoUtc(t) + R"(")"; };
    op.publish("vxhost/A/write", wordWrite("old", 1, at(now - 40s)));
    op.publish("vxhost/A/write", wordWrite("ahead", 2, at(now + 60s)));
    op.publish("vxhost/A/write", wordWrite("bad", 3, R"(,"time":"yesterday")"));
    op.publish("vxhost/A/write", wordWrite("fresh", 4, at(now)));
    ASSERT_TRUE(op.waitFor([](auto& m) { return resultsById(m).size() == 4; })) << host.err();
    auto results = resultsById(op.received());
    EXPECT_EQ(results.at("old").at(0).at("error"), "not run: too old");
    EXPECT_TRUE(results.at("old").at(0).at("result").is_null());
    EXPECT_EQ(results.at("ahead").at(0).at("error"), "time is ahead of vxhost's clock by more than 30 s");
    EXPECT_EQ(results.at("bad").at(0).at("error"),
              "time must be a text of an ISO 8601 time with its offset (\"2026-03-15T14:03:22.517+01:00\" or "
              "\"2026-03-15T13:03:22.517Z\")");
    EXPECT_EQ(results.at("fresh").at(0).at("meaning"), "ok") << results.at("fresh").at(0);

    // The device stopped: once a poll has timed out, the next one holds the
    // port for its whole time-out (5 to 6 s); "late", 3 s from its bound
    // when it comes, is too old when its turn comes after that poll.
    ASSERT_EQ(::kill(device, SIGSTOP), 0);
    bool failed = op.waitFor([&](auto&) {
        auto status = op.on("vxhost/A/status");
        return !status.empty() && json::parse(status.back().payload).at("result") == 1001;
    }, 20s);
    if (failed) op.publish("vxhost/A/write", wordWrite("late", 6, at(std::chrono::system_clock::now() - 27s)));
    bool answered = failed && op.waitFor([](auto& m) { return resultsById(m).size() == 5; }, 20s);
    ::kill(device, SIGCONT);
    ASSERT_TRUE(answered) << host.err();
    results = resultsById(op.received());
    EXPECT_EQ(results.at("late").at(0).at("error"), "not run: too old") << results.at("late").at(0);
    EXPECT_EQ(host.interrupt(), 1) << "a poll failed\n" << host.err();
}

// A stop does not wait for the writes queued on a device that stopped
// answering: the write in progress ends by its time-out, every other one is
// answered "not run: vxhost is stopping", the summary counts them, and the
// port's retained status goes offline.
TEST_F(BrokerTest, AStopAnswersTheQueuedWritesAndEndsInSeconds) {
    startBroker();
    // A meter whose writes wait for its answer, 2 s at most.
    sims_.push_back(std::make_unique<Background>(sim_, std::vector<std::string> {"satec", "--form", "modbus", "--frozen", "--pty"}));
    const std::string& first = sims_.back()->firstLine();
    ASSERT_EQ(first.rfind("PTY /dev/", 0), 0u) << first;
    std::string satec = (std::filesystem::path(plugin_).parent_path() / "satec_driver.so").string();
    std::string conf = writeConfig("[port A]\nplugin = " + satec + "\nline = " + first.substr(4) +
                                   " 9600 8N1\nno = 1\nMAX_TIME_OUT_READ = 2\nMAX_TIME_OUT_WRITE = 2\n"
                                   "sScanProtocolOption = 1\nscanMethod = 0,0,Meter,1,0,DATA,0,0,0,10,0,0,0\n"
                                   "[mqtt]\nbroker = " + broker_->uri() + "\nwrites = A\n");
    pid_t device = sims_.back()->pid();
    Subscriber op(broker_->uri(), "operator", "vxhost/A/#");
    e2e::Running host(host_, {"poll", conf, "--interval", "100"}, (dir_ / "vxhost").string());
    ASSERT_TRUE(op.waitFor([](auto& m) { return !cyclesOf(m).empty(); })) << host.err();
    ASSERT_EQ(::kill(device, SIGSTOP), 0);
    ASSERT_TRUE(op.waitFor([&](auto&) {
        auto status = op.on("vxhost/A/status");
        return !status.empty() && json::parse(status.back().payload).at("result") != 1;
    }, 20s)) << host.err();
    constexpr int kWrites = 20;
    for (int n = 0; n < kWrites; ++n)
        op.publish("vxhost/A/write", R"({"id":"w)" + std::to_string(n) +
                                         R"(","write":"word","station":1,"address":0,"value":1,"kind":"RELAY"})");
    // They wait behind the poll in progress (its time-out is 2 s); once it
    // has ended they run one after another, each into its time-out.
    std::this_thread::sleep_for(3s);
    auto stopped = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
    int code = host.wait(60s);
    auto took = std::chrono::steady_clock::now() - stopped;
    ::kill(device, SIGCONT);
    EXPECT_EQ(code, 1) << host.err();  // polls failed
    // The time-outs are 2 s: the write in progress and the goodbye to the
    // broker; every queued write run would take 40 s.
    EXPECT_LT(took, 15s) << host.err();

    ASSERT_TRUE(op.waitFor([&](auto& m) { return static_cast<int>(resultsById(m).size()) == kWrites; }, 10s))
        << resultsById(op.received()).size() << "\n" << host.err();
    int notRun = 0;
    for (const auto& [id, results] : resultsById(op.received())) {
        ASSERT_EQ(results.size(), 1u) << id;
        if (results[0].contains("error") && results[0].at("error") == "not run: vxhost is stopping") {
            EXPECT_TRUE(results[0].at("result").is_null()) << results[0];
            ++notRun;
        }
    }
    EXPECT_GE(notRun, kWrites - 2);
    EXPECT_EQ(e2e::occurrences(host.err(), "summary: " + std::to_string(notRun) + " write(s) not run: vxhost is stopping\n"), 1)
        << host.err();
    Subscriber late(broker_->uri(), "late", "vxhost/A/status");
    ASSERT_TRUE(late.waitFor([](auto& m) { return !m.empty(); }, 5s));
    EXPECT_TRUE(late.received().at(0).retained);
    EXPECT_EQ(json::parse(late.received().at(0).payload).at("status"), "offline");
}

// A refused password is shown once and polling goes on, but a run that
// delivered nothing ends with exit status 1; a password file that is no
// regular file is refused before polling.
TEST_F(BrokerTest, ARefusedPasswordIsShownAndTheRunFails) {
    std::filesystem::create_directories(dir_ / "broker");
    auto passwords = dir_ / "broker" / "passwords";
    std::string passwd = std::string(VXTEST_MOSQUITTO_PASSWD) + " -b -c " + passwords.string() + " vx right-one";
    ASSERT_EQ(std::system(passwd.c_str()), 0);
    startBroker("password_file " + passwords.string() + "\n");
    std::ofstream(dir_ / "secret") << "right-one\n";
    std::filesystem::permissions(dir_ / "secret", std::filesystem::perms(0644));
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    const std::string refused = "mqtt: cannot connect to " + broker_->uri() +
                                ": the broker refused the connection: not authorised (check user and password)";
    struct Case {
        std::string source;
        int exitCode;
        std::string says;
        std::size_t polls;
    };
    ::setenv("VXTEST_MQTT_PASSWORD", "wrong-one", 1);
    for (const Case& c :
         {Case {"password_env = VXTEST_MQTT_PASSWORD", 1,
                "mqtt: nothing was delivered to " + broker_->uri() +
                    ": the broker refused the connection: not authorised (check user and password)",
                15},
          Case {"password_file = " + (dir_ / "secret").string(), 0, "mqtt: connected to", 15},
          Case {"password_file = " + (dir_ / "fifo").string(), 2,
                "vxhost: the password file " + (dir_ / "fifo").string() + " is not a regular file", 0},
          Case {"password_file = /proc/self/environ", 2, "password_file '/proc/self/environ' is under /proc (as /proc/", 0}}) {
        SCOPED_TRACE(c.source);
        sims_.clear();
        std::string conf = writeConfig(port("A", 1) + "[mqtt]\nbroker = " + broker_->uri() + "\nuser = vx\n" + c.source + "\n");
        Finished f = vxhost({"poll", conf, "--count", "15", "--interval", "100", "--json"});
        EXPECT_EQ(f.exitCode, c.exitCode) << f.err;
        EXPECT_EQ(jsonLines(f.out).size(), c.polls) << f.out;
        EXPECT_EQ(f.err.find("wrong-one"), std::string::npos) << f.err;
        EXPECT_EQ(f.err.find("right-one"), std::string::npos) << f.err;
        EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
        EXPECT_EQ(f.err.find(refused) != std::string::npos, c.exitCode == 1) << f.err;
        // A password file others may read is said at the start.
        const std::string open = "vxhost: mqtt: the password file " + (dir_ / "secret").string() +
                                 " can be read by every user (mode 0644): let only the user vxhost runs as read it "
                                 "(chmod 600)\n";
        EXPECT_EQ(e2e::occurrences(f.err, open), c.source.find("secret") != std::string::npos ? 1 : 0) << f.err;
    }
    ::unsetenv("VXTEST_MQTT_PASSWORD");
}

// VmHWM, the most memory the process has held so far, in kB.
long peakMemory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A write record of any size sent to a write topic does not reach vxhost's
// memory (the broker, told the largest packet vxhost takes, keeps it back),
// and the writes after it run as before.
TEST_F(BrokerTest, AHugeWriteRecordNeverReachesVxhostsMemory) {
    startBroker();
    std::string conf = writeConfig(port("A", 1) + "[mqtt]\nbroker = " + broker_->uri() + "\nwrites = A\n");
    Subscriber results(broker_->uri(), "operator", "vxhost/A/write/result");
    Subscriber records(broker_->uri(), "records", "vxhost/A/records");
    e2e::Running host(host_, {"poll", conf, "--interval", "100"}, (dir_ / "vxhost").string());
    ASSERT_TRUE(records.waitFor([](auto& m) { return !m.empty(); })) << host.err();
    auto write = [](const std::string& id, int value) {
        return R"({"id":")" + id + R"(","write":"word","station":1,"address":2,"value":)" + std::to_string(value) + "}";
    };
    auto ranOk = [&](const std::string& id) {
        return results.waitFor([&](auto& m) {
            return std::any_of(m.begin(), m.end(), [&](const Received& r) {
                json j = json::parse(r.payload);
                return j.at("id") == id && j.at("meaning") == "ok";
            });
        });
    };
    // A write first, so that what a write takes is in the peak before.
    results.publish("vxhost/A/write", write("before", 5));
    ASSERT_TRUE(ranOk("before")) << host.err();
    long before = peakMemory(host.pid());
    ASSERT_GT(before, 0);

    constexpr std::size_t kHuge = 48u << 20;
    results.publish("vxhost/A/write", R"({"id":"huge","write":"word","station":1,"address":2,"value":)" +
                                          std::string(kHuge, '1') + "}");
    results.publish("vxhost/A/write", write("after", 7));
    ASSERT_TRUE(ranOk("after")) << host.err();
    long after = peakMemory(host.pid());
    EXPECT_LT(after - before, 8 * 1024) << "vxhost held " << (after - before) << " kB more after a record of "
                                        << (kHuge >> 20) << " MiB";
    std::vector<Received> got = results.received();
    EXPECT_EQ(got.size(), 2u) << "the huge record was answered, so it was read: " << got.at(1).payload.substr(0, 200);
    EXPECT_EQ(host.interrupt(), 0) << host.err();
}

// A message larger than the broker takes (its max_packet_size, which it tells
// a client of MQTT 5) is dropped, said once and counted; the rest goes on.
TEST_F(BrokerTest, AMessageLargerThanTheBrokerTakesIsDroppedAndSaid) {
    startBroker("max_packet_size 1000\n");
    Subscriber sub(broker_->uri(), "watcher", "vxhost/A/records");
    // The first poll of 100 registers stores them all, a record of some 4 KiB;
    // the later ones store nothing new.
    std::string conf = writeConfig(port("A", 1) + "scanMethod = 1,0,Many,1,0,Q,0,0,0,100,0,0,0\n[mqtt]\nbroker = " +
                                   broker_->uri() + "\n");
    Finished f = vxhost({"poll", conf, "--count", "4", "--interval", "100", "--json"});
    EXPECT_EQ(f.exitCode, 0) << f.err;
    const std::string said = " cannot go to " + broker_->uri() + " (Packet larger than supported by the server.): dropped, "
                             "and so will be any other for this reason\n";
    EXPECT_EQ(e2e::occurrences(f.err, said), 1) << f.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(f.err, m, std::regex(R"(, (\d+) refused by the connection; )"))) << f.err;
    std::vector<long> printed;
    for (const json& p : jsonLines(f.out)) printed.push_back(p.at("cycle").get<long>());
    ASSERT_EQ(printed.size(), 8u) << f.out;
    EXPECT_TRUE(sub.waitFor([&](auto& got) {
        auto cycles = cyclesOf(got);
        return !cycles.empty() && cycles.back() == printed.back();
    })) << f.err;
    EXPECT_EQ(cyclesOf(sub.received()).size() + std::stoul(m[1]), printed.size()) << f.err;
}

// A broker that takes no MQTT 5 is spoken to in MQTT 3.1.1, at once, with a
// word on what that leaves to the broker.
TEST_F(BrokerTest, ABrokerOfMqtt311OnlyIsSpokenToIn311) {
    Mqtt311Broker old;
    std::string conf = writeConfig(port("A", 1) + "[mqtt]\nbroker = " + old.uri() + "\nqos = 0\n");
    Finished f = vxhost({"poll", conf, "--count", "5", "--interval", "100"});
    EXPECT_EQ(f.exitCode, 0) << f.err;
    EXPECT_EQ(old.levels(), (std::vector<int> {5, 4}));
    EXPECT_NE(f.err.find("vxhost: mqtt: " + old.uri() +
                         " does not take MQTT 5; connecting with MQTT 3.1.1, which cannot tell the broker the largest "
                         "message vxhost takes: bound the size of messages at the broker (mosquitto: max_packet_size)\n"),
              std::string::npos)
        << f.err;
    EXPECT_NE(f.err.find("vxhost: mqtt: connected to " + old.uri()), std::string::npos) << f.err;
    EXPECT_EQ(f.err.find("cannot connect"), std::string::npos) << f.err;
}

// ssl:// with the test's own CA and a client certificate: the records arrive;
// without the client certificate, or trusting another CA, nothing does, and
// the run says so and fails.  So does a broker nobody listens for.
TEST_F(BrokerTest, TlsWithCertificatesAndRunsThatDeliverNothing) {
    TlsFiles tls(dir_ / "tls");
    TlsFiles other(dir_ / "other");
    broker_ = std::make_unique<Broker>(dir_ / "broker", "", &tls);
    Subscriber sub(broker_->uri(), "watcher", "vxhost/#");
    const std::string client = "\ncert_file = " + tls.client.string() + "\nkey_file = " + tls.clientKey.string();
    struct Case {
        std::string broker;
        std::string keys;
        int exitCode;
        std::string says;
    };
    const Case cases[] = {
        {broker_->tlsUri(), "ca_file = " + tls.ca.string() + client, 0, "mqtt: connected to " + broker_->tlsUri()},
        {broker_->tlsUri(), "ca_file = " + tls.ca.string(), 1, "mqtt: nothing was delivered to " + broker_->tlsUri()},
        {broker_->tlsUri(), "ca_file = " + other.ca.string() + client, 1,
         "mqtt: nothing was delivered to " + broker_->tlsUri() + ": TLS: "},
        {"tcp://127.0.0.1:1", "", 1, "mqtt: nothing was delivered to tcp://127.0.0.1:1: Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.broker + " " + c.keys);
        sims_.clear();
        std::string conf = writeConfig(port("A", 1) + "[mqtt]\nbroker = " + c.broker + "\n" + c.keys + "\n");
        Finished f = vxhost({"poll", conf, "--count", "5", "--interval", "50", "--json"});
        EXPECT_EQ(f.exitCode, c.exitCode) << f.err;
        EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
        EXPECT_EQ(jsonLines(f.out).size(), 5u) << "polling goes on whatever the broker";
        if (c.exitCode == 0) {
            std::vector<long> printed;
            for (const json& p : jsonLines(f.out)) printed.push_back(p.at("cycle").get<long>());
            EXPECT_TRUE(sub.waitFor([&](auto& m) { return cyclesOf(m) == printed; })) << f.err;
        }
    }
}

// The last message on a topic, as JSON (null when none came).
json lastOn(const Subscriber& sub, const std::string& topic) {
    std::vector<Received> got = sub.on(topic);
    return got.empty() ? json() : json::parse(got.back().payload, nullptr, false);
}

// A text field of the last message on a topic (empty when none came).
std::string fieldOn(const Subscriber& sub, const std::string& topic, const std::string& key) {
    json j = lastOn(sub, topic);
    return j.is_object() && j.contains(key) && j.at(key).is_string() ? j.at(key).get<std::string>() : std::string();
}

// A reload that takes a port away: its retained status says offline, its
// points stale, and the gateway's status lists the ports polled now.
TEST_F(BrokerTest, APortAReloadTakesAwayGoesOffline) {
    startBroker();
    const std::string mqtt = "[mqtt]\nbroker = " + broker_->uri() + "\nvalues = topics\n";
    const std::string a = port("A", 1), b = port("B", 2);
    std::string conf = writeConfig(a + b + mqtt);
    Subscriber sub(broker_->uri(), "watcher", "vxhost/#");
    e2e::Running host(host_, {"poll", conf, "--interval", "100"}, (dir_ / "vxhost").string());
    ASSERT_TRUE(sub.waitFor([&](auto&) {
        json status = lastOn(sub, "vxhost/B/status"), point = lastOn(sub, "vxhost/B/Regs/Q/WORD_0");
        return status.is_object() && status.at("status") == "online" && point.is_object();
    })) << host.err();
    EXPECT_EQ(lastOn(sub, "vxhost/status").at("ports"), json::array({"A", "B"}));

    writeConfig(a + mqtt);
    ASSERT_EQ(::kill(host.pid(), SIGHUP), 0);
    ASSERT_TRUE(host.waitForErr("reload applied: removed: B", 20s)) << host.err();
    ASSERT_TRUE(sub.waitFor([&](auto&) {
        json status = lastOn(sub, "vxhost/B/status"), gateway = lastOn(sub, "vxhost/status");
        return status.at("status") == "offline" && gateway.at("ports") == json::array({"A"});
    })) << host.err();
    json point = lastOn(sub, "vxhost/B/Regs/Q/WORD_0");
    EXPECT_EQ(point.at("quality"), "stale") << point;
    EXPECT_EQ(point.at("reason"), "port B is no longer polled (the configuration was reloaded)") << point;
    EXPECT_EQ(point.at("value"), reg(0)) << point;
    EXPECT_EQ(lastOn(sub, "vxhost/status").at("status"), "online");

    // A dashboard that comes now sees the same, retained; A polls on.
    Subscriber late(broker_->uri(), "late", "vxhost/+/status");
    ASSERT_TRUE(late.waitFor([&](auto&) { return late.on("vxhost/A/status").size() >= 2; })) << host.err();
    EXPECT_TRUE(late.on("vxhost/B/status").at(0).retained);
    EXPECT_EQ(lastOn(late, "vxhost/B/status").at("status"), "offline");
    EXPECT_EQ(lastOn(late, "vxhost/A/status").at("status"), "online");
    EXPECT_EQ(late.on("vxhost/B/status").size(), 1u) << "nothing more of B after it went";
    EXPECT_EQ(host.interrupt(), 0) << host.err();
}

// A reload that changes a port takes out some of its points (a scan method
// that reads fewer cells drops generated points; a point list edited renames
// one): each goes out once more, retained, as stale, while the points kept
// stay good; a point without a topic of its own is said so once, not again
// at each reload.
TEST_F(BrokerTest, APointAReloadTakesAwayGoesStaleAndTheRestStayGood) {
    struct Case {
        std::string label;
        std::string before, after;  // what follows the port's scan method
        std::string method;         // the scan method after the reload
        std::vector<std::string> gone, kept;  // point topics under vxhost/A/
    };
    const std::string regs4 = "scanMethod = 0,0,Regs,1,0,Q,0,0,0,4,0,0,0\n";
    const std::string clash = "point = name=status buffer=WORD address=3\n";
    const std::vector<Case> cases {
        {"a scan method reading fewer cells", "", "", "scanMethod = 0,0,Regs,1,0,Q,0,0,0,2,0,0,0\n",
         {"Regs/Q/WORD_2", "Regs/Q/WORD_3"}, {"Regs/Q/WORD_0", "Regs/Q/WORD_1"}},
        {"a point renamed",
         clash + "point = name=flow/rate buffer=WORD address=1\npoint = name=level buffer=WORD address=2\n",
         clash + "point = name=flow/speed buffer=WORD address=1\npoint = name=level buffer=WORD address=2\n", regs4,
         {"flow/rate"}, {"level"}},
    };
    startBroker();
    const std::string mqtt = "[mqtt]\nbroker = " + broker_->uri() + "\nvalues = topics\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        sims_.clear();
        std::string a = port("A", 1);
        std::string conf = writeConfig(a + c.before + mqtt);
        Subscriber sub(broker_->uri(), "watcher", "vxhost/#");
        e2e::Running host(host_, {"poll", conf, "--interval", "100"}, (dir_ / "vxhost").string());
        auto topic = [](const std::string& point) { return "vxhost/A/" + point; };
        ASSERT_TRUE(sub.waitFor([&](auto&) {
            for (const auto& list : {c.gone, c.kept})
                for (const std::string& p : list)
                    if (!lastOn(sub, topic(p)).is_object()) return false;
            return true;
        })) << host.err();
        std::map<std::string, std::size_t> seen;  // messages of each kept point before the reload
        for (const std::string& p : c.kept) seen[p] = sub.on(topic(p)).size();

        a.replace(a.find(regs4), regs4.size(), c.method);
        writeConfig(a + c.after + mqtt);
        ASSERT_EQ(::kill(host.pid(), SIGHUP), 0);
        ASSERT_TRUE(host.waitForErr("reload applied: changed: A", 20s)) << host.err();
        ASSERT_TRUE(sub.waitFor([&](auto&) {
            for (const std::string& p : c.gone)
                if (fieldOn(sub, topic(p), "quality") != "stale") return false;
            for (const std::string& p : c.kept)
                if (sub.on(topic(p)).size() <= seen[p]) return false;
            return true;
        })) << host.err();
        for (const std::string& p : c.gone)
            EXPECT_EQ(lastOn(sub, topic(p)).at("reason"),
                      "the point is no longer polled on port A (the configuration was reloaded)") << p;
        // A kept point is published anew by the new port, good, never stale between.
        for (const std::string& p : c.kept) {
            std::vector<Received> got = sub.on(topic(p));
            for (std::size_t i = seen[p]; i < got.size(); ++i)
                EXPECT_EQ(json::parse(got[i].payload).at("quality"), "good") << p << ": " << got[i].payload;
        }
        // A dashboard that comes now reads the same, retained.
        Subscriber late(broker_->uri(), "late", "vxhost/A/#");
        ASSERT_TRUE(late.waitFor([&](auto&) {
            for (const std::string& p : c.gone)
                if (fieldOn(late, topic(p), "quality") != "stale") return false;
            for (const std::string& p : c.kept)
                if (fieldOn(late, topic(p), "quality") != "good") return false;
            return true;
        })) << host.err();
        EXPECT_EQ(host.interrupt(), 0) << host.err();
        std::size_t warned = 0;
        for (std::size_t at = 0; (at = host.err().find("has no topic of its own", at)) != std::string::npos; ++at) ++warned;
        EXPECT_EQ(warned, c.before.find(clash) == std::string::npos ? 0u : 1u) << host.err();
    }
}

// A reload that gives a port whose line was lost a line of its own: the
// line opens before the bridge hears of the new port, and its retained
// status says so, not the closed line of the port it replaces.
TEST_F(BrokerTest, APortsStatusTakesTheLineAReloadOpened) {
    startBroker();
    const std::string mqtt = "[mqtt]\nbroker = " + broker_->uri() + "\n";
    std::string conf = writeConfig(port("A", 1) + mqtt);
    const std::string moved = port("A", 1);  // the same port on a second device
    Subscriber sub(broker_->uri(), "watcher", "vxhost/#");
    e2e::Running host(host_, {"poll", conf, "--interval", "100"}, (dir_ / "vxhost").string());
    auto line = [&] { return fieldOn(sub, "vxhost/A/status", "line"); };
    ASSERT_TRUE(sub.waitFor([&](auto&) { return line() == "open"; })) << host.err();
    sims_.at(0).reset();  // its device goes
    ASSERT_TRUE(sub.waitFor([&](auto&) { return line() == "closed"; }, 20s)) << host.err();

    writeConfig(moved + mqtt);
    ASSERT_EQ(::kill(host.pid(), SIGHUP), 0);
    ASSERT_TRUE(host.waitForErr("reload applied: changed: A", 20s)) << host.err();
    ASSERT_TRUE(sub.waitFor([&](auto&) {
        json s = lastOn(sub, "vxhost/A/status");
        return s.is_object() && s.value("polls", 0) > 0 && line() == "open";
    }, 20s)) << lastOn(sub, "vxhost/A/status") << "\n" << host.err();
    EXPECT_NE(host.interrupt(), -1) << host.err();  // 1: the polls of the lost line failed
}

// After kill -9 the broker's will says the gateway is offline while each
// port's retained status still says online: the session they name tells a
// consumer they are of a run that is gone, and the next run has its own.
TEST_F(BrokerTest, TheSessionTellsThePortStatusesOfAKilledRun) {
    startBroker();
    std::string conf = writeConfig(port("A", 1) + "[mqtt]\nbroker = " + broker_->uri() + "\n");
    std::string killed;
    {
        Subscriber sub(broker_->uri(), "watcher", "vxhost/#");
        e2e::Running host(host_, {"poll", conf, "--interval", "100"}, (dir_ / "vxhost").string());
        ASSERT_TRUE(sub.waitFor([&](auto&) { return lastOn(sub, "vxhost/A/status").is_object(); })) << host.err();
        killed = lastOn(sub, "vxhost/status").at("session");
        EXPECT_EQ(lastOn(sub, "vxhost/A/status").at("session"), killed);
        ASSERT_EQ(::kill(host.pid(), SIGKILL), 0);
        host.wait(10s);
    }
    // A consumer that comes now reads a port online, of a session the gateway's will says is offline.
    Subscriber late(broker_->uri(), "late", "vxhost/#");
    ASSERT_TRUE(late.waitFor([&](auto&) {
        json gateway = lastOn(late, "vxhost/status");
        return gateway.is_object() && gateway.at("status") == "offline" && lastOn(late, "vxhost/A/status").is_object();
    }));
    EXPECT_EQ(lastOn(late, "vxhost/status"), (json {{"status", "offline"}, {"session", killed}}));
    EXPECT_EQ(lastOn(late, "vxhost/A/status").at("status"), "online");
    EXPECT_EQ(lastOn(late, "vxhost/A/status").at("session"), killed);

    // The next run: its own session, online, and A's status of it once A polls.
    e2e::Running again(host_, {"poll", conf, "--interval", "100"}, (dir_ / "again").string());
    ASSERT_TRUE(late.waitFor([&](auto&) {
        json gateway = lastOn(late, "vxhost/status"), a = lastOn(late, "vxhost/A/status");
        return gateway.at("status") == "online" && a.at("session") == gateway.at("session");
    })) << again.err();
    json gateway = lastOn(late, "vxhost/status");
    EXPECT_NE(gateway.at("session"), killed);
    EXPECT_EQ(gateway.at("ports"), json::array({"A"}));
    EXPECT_EQ(again.interrupt(), 0) << again.err();
}

// With `values = topics` each point of an example point list has its
// retained topic, its folders as levels, with the record's value, its unit,
// quality and time, sent again only when it changes; the cells have none.
TEST_F(BrokerTest, PointsOfAnExamplePointListHaveTopicsOfTheirOwn) {
    startBroker();
    // Port A of the MAG910 demo, with its point list, against a simulator of its own.
    std::ifstream demo(std::string(VXTEST_EXAMPLES) + "/mag910-demo.conf");
    std::stringstream text;
    text << demo.rdbuf();
    std::string section = text.str().substr(text.str().find("[port A]"));
    section = section.substr(0, section.find("\n[port B]"));
    sims_.push_back(std::make_unique<Background>(sim_, std::vector<std::string> {"mag910", "--pty"}));
    const std::string pty = sims_.back()->firstLine().substr(4);
    std::filesystem::path plugins = std::filesystem::path(plugin_).parent_path();
    section = std::regex_replace(section, std::regex("plugin = .*"), "plugin = " + (plugins / "mag910_driver.so").string());
    section = std::regex_replace(section, std::regex("line = \\S+"), "line = " + pty);
    section = std::regex_replace(section, std::regex("MAX_TIME_OUT_READ = \\d+"), "MAX_TIME_OUT_READ = 3");
    std::filesystem::copy_file(std::string(VXTEST_EXAMPLES) + "/mag910-points.csv", dir_ / "mag910-points.csv");
    std::string conf = writeConfig(section + "\n[mqtt]\nbroker = " + broker_->uri() + "\nvalues = topics\n");
    Subscriber sub(broker_->uri(), "watcher", "vxhost/#");
    Finished f = vxhost({"poll", conf, "--count", "5", "--interval", "200", "--json"});
    ASSERT_EQ(f.exitCode, 0) << f.err;
    ASSERT_TRUE(sub.waitFor([](auto& m) { return !m.empty() && gatewayState(m.back()) == "offline"; })) << f.err;

    // Each point's values as the records give them, poll after poll.
    std::map<std::string, std::vector<json>> values;
    for (const json& record : jsonLines(f.out))
        if (record.contains("points"))
            for (const auto& [name, point] : record.at("points").items()) values[name].push_back(point);
    ASSERT_EQ(values.size(), 14u) << f.out;
    for (const auto& [name, seen] : values) {
        SCOPED_TRACE(name);
        std::vector<Received> got = sub.on("vxhost/A/" + name);
        ASSERT_GE(got.size(), 2u);
        // While polled: the first value, then each change; the last one stale, as vxhost ended.
        std::vector<json> published;
        for (std::size_t k = 0; k + 1 < got.size(); ++k) published.push_back(json::parse(got[k].payload));
        std::vector<json> changes {seen.front()};
        for (const json& v : seen)
            if (v.at("value") != changes.back().at("value")) changes.push_back(v);
        if (name == "flow/rate") {
            EXPECT_LE(published.size(), changes.size()) << "its deadband";
        } else {
            ASSERT_EQ(published.size(), changes.size());
        }
        json first = published.front();
        EXPECT_EQ(first.at("value"), seen.front().at("value")) << first;
        EXPECT_EQ(first.at("quality"), "good") << first;
        EXPECT_EQ(first.at("unit"), seen.front().value("unit", "")) << first;
        EXPECT_TRUE(std::regex_match(first.at("time").get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
            << first;
        json last = json::parse(got.back().payload);
        EXPECT_EQ(last.at("quality"), "stale") << last;
        EXPECT_EQ(last.at("value"), seen.back().at("value")) << last;
    }
    EXPECT_EQ(json::parse(sub.on("vxhost/A/flow/total_forward").at(0).payload).at("unit"), "m3");
    Subscriber late(broker_->uri(), "late", "vxhost/A/flow/#");
    ASSERT_TRUE(late.waitFor([](auto& m) { return m.size() >= 3; }, 3s));  // the three flow points, retained
    for (const Received& r : late.received()) EXPECT_TRUE(r.retained) << r.topic;
    EXPECT_TRUE(json::parse(sub.on("vxhost/A/status/flag1").at(0).payload).at("value").is_boolean());
    for (const Received& r : sub.received())
        EXPECT_EQ(r.topic.find("/FLOAT/"), std::string::npos) << "no cell topics without values = cells: " << r.topic;
}

}  // namespace
}  // namespace vxhost::mqtttest
