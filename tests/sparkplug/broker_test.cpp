// The session over libmosquitto to a mosquitto of the test's own, watched by
// the test host application (host_app.mjs): births, data past seq 255, a
// connection that dies (the will's NDEATH with the NBIRTH's bdSeq), a lost
// line, rebirth and a write by command, and a primary host going offline and
// back (the kept values then arrive as history, in order).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include "../e2e/process.h"
#include "../mqtt/broker.h"
#include "session.h"
#include "vx_protocol.h"

extern char** environ;

namespace vxhost::sparkplug::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::uint64_t nowMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// An edge node: the session on a libmosquitto client, its network loop in a
// thread of its own that connects again (with the next will) after any loss.
class Edge : public SessionOutput {
public:
    Edge(const std::string& uri, SessionConfig config) : session_(std::move(config), *this) {
        static const int init = mosquitto_lib_init();
        (void)init;
        auto colon = uri.rfind(':');
        host_ = uri.substr(6, colon - 6);
        port_ = std::stoi(uri.substr(colon + 1));
        mosq_ = mosquitto_new(nullptr, true, this);
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            if (rc != 0) return;
            auto* e = static_cast<Edge*>(self);
            std::vector<std::string> topics = e->session_.subscriptions();
            std::vector<char*> subs;
            for (std::string& t : topics) subs.push_back(t.data());
            mosquitto_subscribe_multiple(m, nullptr, static_cast<int>(subs.size()), subs.data(), 1, 0, nullptr);
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            auto* e = static_cast<Edge*>(self);
            std::lock_guard lock(e->mutex_);
            e->session_.connected(nowMs());
            e->up_ = true;
        });
        mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* e = static_cast<Edge*>(self);
            std::lock_guard lock(e->mutex_);
            Inbound in = e->session_.received(
                m->topic, std::string_view(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)), nowMs());
            for (Write& w : in.writes) e->writes_.push_back(std::move(w));
        });
        {
            std::lock_guard lock(mutex_);
            setWill();
        }
        mosquitto_connect(mosq_, host_.c_str(), port_, 5);
        thread_ = std::thread([this] { loop(); });
    }
    ~Edge() override {
        {
            std::lock_guard lock(mutex_);
            session_.stop(nowMs());
        }
        std::this_thread::sleep_for(200ms);  // the NDEATH out
        stop_ = true;
        thread_.join();
        mosquitto_disconnect(mosq_);
        mosquitto_destroy(mosq_);
    }

    // Calls the session under the lock the network thread takes too.
    void with(const std::function<void(Session&)>& call) {
        std::lock_guard lock(mutex_);
        call(session_);
    }
    // Closes the socket under the client: the broker sends the will.
    void breakConnection() { ::shutdown(mosquitto_socket(mosq_), SHUT_RDWR); }
    std::vector<Write> writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }

    void publish(const std::string& topic, const std::string& payload, int qos, bool retain) override {
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
    }
    void disconnect() override { mosquitto_disconnect(mosq_); }
    void log(const std::string& line) override { std::fprintf(stderr, "edge: %s\n", line.c_str()); }

private:
    void setWill() {
        Message will = session_.nextConnection(nowMs());
        mosquitto_will_set(mosq_, will.topic.c_str(), static_cast<int>(will.payload.size()), will.payload.data(), will.qos,
                           will.retain);
    }
    void loop() {
        while (!stop_) {
            if (mosquitto_loop(mosq_, 20, 1) == MOSQ_ERR_SUCCESS) continue;
            {
                std::lock_guard lock(mutex_);
                if (up_) session_.connectionLost();
                up_ = false;
                setWill();
            }
            std::this_thread::sleep_for(200ms);
            mosquitto_reconnect(mosq_);
        }
    }

    Session session_;
    std::mutex mutex_;
    mosquitto* mosq_ = nullptr;
    std::string host_;
    int port_ = 0;
    bool up_ = false;
    std::atomic<bool> stop_ {false};
    std::vector<Write> writes_;
    std::thread thread_;
};

// host_app.mjs running, its JSON lines gathered, commands sent to it.
class HostApp {
public:
    explicit HostApp(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> texts {VXTEST_NODE, std::string(VXTEST_SPARKPLUG_DIR) + "/host_app.mjs"};
        texts.insert(texts.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& t : texts) argv.push_back(t.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, VXTEST_NODE, &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start node");
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        reader_ = std::thread([this, fd = out[0]] {
            std::string pending;
            char buf[65536];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
                pending.append(buf, static_cast<std::size_t>(n));
                for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
                    json j = json::parse(pending.substr(0, nl), nullptr, false);
                    std::lock_guard lock(mutex_);
                    events_.push_back(j);
                    changed_.notify_all();
                }
            }
            ::close(fd);
        });
        if (!waitFor([](const json& e) { return e["event"] == "ready"; }))
            throw std::runtime_error("the host application did not get ready");
    }
    ~HostApp() {
        send(json {{"cmd", "quit"}});
        ::close(in_);
        for (int k = 0; k < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++k) std::this_thread::sleep_for(50ms);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        reader_.join();
    }
    void send(const json& command) {
        std::string line = command.dump() + "\n";
        if (::write(in_, line.data(), line.size()) < 0) ADD_FAILURE() << "cannot write to the host application";
    }
    // Waits until `count` events satisfy `match`; false at the time-out.
    bool waitFor(const std::function<bool(const json&)>& match, std::size_t count = 1,
                 std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), match)) >= count;
        });
    }
    std::vector<json> events(const std::string& kind) {
        std::lock_guard lock(mutex_);
        std::vector<json> out;
        for (const json& e : events_)
            if (e["event"] == kind) out.push_back(e);
        return out;
    }
    std::vector<json> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    json report() {
        std::size_t before = events("report").size();
        send(json {{"cmd", "report"}});
        waitFor([](const json& e) { return e["event"] == "report"; }, before + 1);
        return events("report").back()["nodes"];
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<json> events_;
};

SessionConfig config(const std::string& primaryHost = "") {
    SessionConfig c;
    c.groupId = "plant";
    c.edgeNodeId = "edge-" + std::to_string(::getpid());
    c.primaryHost = primaryHost;
    c.nodeMetrics = nodeInfoMetrics("0.1.0", {{"satec", "9.0"}}, 2);
    c.devices.push_back(DeviceDef {"A", {{"Counter", MetricType::Int32, "pulses"}, {"Setpoint", MetricType::Int16, "", "", true}}});
    c.devices.push_back(DeviceDef {"B", {{"Temp", MetricType::Float64, "°C"}}});
    return c;
}

auto is(const std::string& kind) {
    return [kind](const json& e) { return e["event"] == kind; };
}

struct SparkplugBroker : ::testing::Test {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("vxsparkplug-broker-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    mqtttest::Broker broker {dir};
    ~SparkplugBroker() override { std::filesystem::remove_all(dir); }
};

TEST_F(SparkplugBroker, AHostApplicationFollowsTheSessionThroughWrapsDeathsRebirthAndWrites) {
    HostApp host({"--broker", broker.uri(), "--quiet-data"});
    SessionConfig c = config();
    std::string node = "plant/" + c.edgeNodeId;
    Edge edge(broker.uri(), c);
    ASSERT_TRUE(host.waitFor(is("dbirth"), 2));
    json birth = host.events("nbirth").at(0);
    EXPECT_EQ(birth["bdSeq"], 0);
    EXPECT_EQ(birth["seq"], 0);

    // Past seq 255, with a lost line and its return on the way.
    for (int k = 0; k < 300; ++k) {
        edge.with([&](Session& s) {
            if (k == 150) s.lineLost(1, nowMs());
            if (k == 151) s.lineBack(1, nowMs());
            s.valuesChanged(0, {{0, MetricValue {std::int64_t {k}, Quality::Good, 0}}}, nowMs());
        });
        if (k % 50 == 0) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(host.waitFor(is("ddeath")));
    ASSERT_TRUE(host.waitFor(is("dbirth"), 3));
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
        json r = host.report()[node];
        if (r["devices"]["A"]["metrics"]["Counter"]["value"] == 299) break;
        std::this_thread::sleep_for(50ms);
    }
    json r = host.report()[node];
    EXPECT_EQ(r["devices"]["A"]["metrics"]["Counter"], json::parse(R"({"value":299,"type":"Int32","quality":192,"unit":"pulses"})"));
    EXPECT_EQ(r["devices"]["B"]["online"], true);
    EXPECT_EQ(r["gaps"], 0);

    // A connection that dies: the broker's will, then the next session.
    edge.breakConnection();
    ASSERT_TRUE(host.waitFor(is("ndeath")));
    EXPECT_EQ(host.events("ndeath").at(0), (json {{"event", "ndeath"}, {"node", node}, {"bdSeq", 0}, {"matched", true}}));
    ASSERT_TRUE(host.waitFor(is("nbirth"), 2));
    EXPECT_EQ(host.events("nbirth").at(1)["bdSeq"], 1);

    // Rebirth asked for by the host; a write to a writable metric.
    ASSERT_TRUE(host.waitFor(is("dbirth"), 5));
    host.send(json {{"cmd", "rebirth"}, {"node", node}});
    ASSERT_TRUE(host.waitFor(is("nbirth"), 3));
    EXPECT_EQ(host.events("nbirth").at(2)["bdSeq"], 1);
    ASSERT_TRUE(host.waitFor(is("dbirth"), 7));  // the devices born again before the write names one
    host.send(json {{"cmd", "write"}, {"node", node}, {"device", "A"}, {"metric", "Setpoint"}, {"value", -12}});
    for (auto until = std::chrono::steady_clock::now() + 20s; edge.writes().empty() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(edge.writes().size(), 1u);
    EXPECT_EQ(edge.writes()[0].device, 0u);
    EXPECT_EQ(edge.writes()[0].metric, 1u);
    EXPECT_EQ(edge.writes()[0].value, Value {std::int64_t {-12}});
    EXPECT_TRUE(host.events("problem").empty()) << host.events("problem").at(0).dump();
}

TEST_F(SparkplugBroker, APrimaryHostOfflineGetsTheValuesOfItsAbsenceAsHistoryInOrder) {
    HostApp host({"--broker", broker.uri(), "--host-id", "scada"});
    SessionConfig c = config("scada");
    std::string node = "plant/" + c.edgeNodeId;
    Edge edge(broker.uri(), c);
    ASSERT_TRUE(host.waitFor(is("dbirth"), 2));
    host.send(json {{"cmd", "offline"}});
    ASSERT_TRUE(host.waitFor(is("ndeath")));
    EXPECT_EQ(host.events("ndeath").at(0)["matched"], true);
    for (int k = 1; k <= 5; ++k) {
        edge.with([&](Session& s) { s.valuesChanged(0, {{0, MetricValue {std::int64_t {k}, Quality::Good, 0}}}, nowMs()); });
        std::this_thread::sleep_for(30ms);
    }
    std::this_thread::sleep_for(500ms);  // the edge connects again and waits
    EXPECT_EQ(host.events("nbirth").size(), 1u);
    host.send(json {{"cmd", "online"}});
    ASSERT_TRUE(host.waitFor(is("nbirth"), 2));
    EXPECT_EQ(host.events("nbirth").at(1)["bdSeq"], 1);
    auto historical = [](const json& e) { return e["event"] == "data" && e["metrics"][0].value("historical", false); };
    ASSERT_TRUE(host.waitFor(historical, 5));
    std::vector<json> data = host.events("data");
    std::vector<int> values;
    for (const json& e : data)
        if (e["metrics"][0].value("historical", false)) values.push_back(e["metrics"][0]["value"]);
    EXPECT_EQ(values, (std::vector<int> {1, 2, 3, 4, 5}));
    EXPECT_EQ(host.report()[node]["devices"]["A"]["metrics"]["Counter"]["value"], 5);  // from the birth
    EXPECT_TRUE(host.events("problem").empty()) << host.events("problem").at(0).dump();
}


// vxhost's own face: the demo as an edge node, its port a device whose
// metrics are its points (here named from the scan methods' cells the JSON
// stream shows), with their types and values.
std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(json::parse(line));
    return out;
}

TEST_F(SparkplugBroker, TheDemoIsAnEdgeNodeWhosePortIsADeviceWithTheJsonStreamsCells) {
    HostApp host({"--broker", broker.uri()});
    e2e::Finished f = e2e::run(e2e::fromEnvironment("VXHOST"),
                               {"demo", "test", "--sparkplug", broker.uri(), "--count", "6", "--interval", "50", "--json"},
                               40s);
    ASSERT_EQ(f.exitCode, 0) << f.err;
    EXPECT_NE(f.err.find("sparkplug: connected to " + broker.uri()), std::string::npos) << f.err;
    // A clean stop: the NDEATH published, with the NBIRTH's bdSeq.
    ASSERT_TRUE(host.waitFor(is("ndeath"))) << f.err;
    EXPECT_EQ(host.events("ndeath").at(0)["matched"], true);

    std::map<std::string, json> cells;  // each point: the last value printed
    std::map<std::string, std::string> buffers;
    for (const json& record : jsonLines(f.out))
        for (const json& v : record["values"]) {
            // A point of no point list is named by its scan method, kind and cell.
            std::string name = record["name"].get<std::string>() + "/" + record["kind"].get<std::string>() + "/" +
                               v["buffer"].get<std::string>() + "_" + std::to_string(v["address"].get<int>());
            std::replace(name.begin(), name.end(), ' ', '_');
            cells[name] = v["value"];
            buffers[name] = v["buffer"];
        }
    ASSERT_FALSE(cells.empty()) << f.out;
    const std::map<std::string, std::string> types {{"WORD", "UInt16"}, {"DWORD", "UInt32"}, {"STRING", "String"}};

    // The node's metrics: vxhost's version, the port count and the plug-in's interface version.
    std::map<std::string, json> nodeMetrics;
    json nbirth = host.events("nbirth").at(0);
    for (const json& m : nbirth["metrics"]) nodeMetrics[m["name"].get<std::string>()] = m["value"];
    EXPECT_EQ(nodeMetrics["Properties/Port count"], 1);
    std::vector<std::string> plugins;
    for (const auto& [name, value] : nodeMetrics)
        if (name.rfind("Properties/Plug-ins/", 0) == 0) {
            plugins.push_back(name);
            EXPECT_EQ(value, std::to_string(VX_INTERFACE_VERSION_MAJOR) + "." + std::to_string(VX_INTERFACE_VERSION_MINOR))
                << name;
        }
    EXPECT_EQ(plugins.size(), 1u);

    std::vector<json> births = host.events("dbirth");
    ASSERT_EQ(births.size(), 1u);
    EXPECT_EQ(births[0]["device"], "test");
    std::set<std::string> born;
    for (const json& m : births[0]["metrics"]) {
        std::string name = m["name"];
        born.insert(name);
        ASSERT_TRUE(buffers.count(name)) << name;
        EXPECT_EQ(m["type"], types.at(buffers[name])) << name;
    }
    std::set<std::string> printed;
    for (const auto& [name, value] : cells) printed.insert(name);
    EXPECT_EQ(born, printed);

    json nodes = host.report();
    json node = nodes.at(births[0]["node"].get<std::string>());
    EXPECT_EQ(node["gaps"], 0);
    EXPECT_EQ(node["problems"], 0);
    EXPECT_EQ(node["births"], 1);
    for (const auto& [name, value] : cells) {
        const json& got = node["devices"]["test"]["metrics"][name];
        EXPECT_EQ(got["value"], value) << name;
        EXPECT_EQ(got["quality"], 192) << name;
    }
}

// The group and the edge node of a node's key "G/N".
std::pair<std::string, std::string> groupAndNode(const std::string& key) {
    auto slash = key.find('/');
    return {key.substr(0, slash), key.substr(slash + 1)};
}

// The demo's meters change with every poll, so its node sends DDATA on every
// turn: well past seq 255, every message in sequence.  Commands that do not
// decode, are too large or too deeply nested, or name what the node does not
// have, each refused with a log line while the polls go on.
TEST_F(SparkplugBroker, TheDemosSeqRunsOnPastItsWrapsWhileHostileCommandsAreRefused) {
    HostApp host({"--broker", broker.uri()});
    e2e::Running run(e2e::fromEnvironment("VXHOST"),
                     {"demo", "satec", "--sparkplug", broker.uri(), "--interval", "20", "--json"}, (dir / "vxhost").string());
    ASSERT_TRUE(host.waitFor(is("dbirth"), 2)) << run.err();
    std::string node = host.events("nbirth").at(0)["node"];
    auto [group, edge] = groupAndNode(node);
    const std::string ncmd = "spBv1.0/" + group + "/NCMD/" + edge;
    const std::string dcmd = "spBv1.0/" + group + "/DCMD/" + edge + "/";
    // Metrics within metrics (field 2 of field 2 ...), 40 deep.
    std::string deep;
    for (int k = 0; k < 40; ++k) {
        char length[3];
        std::snprintf(length, sizeof length, "%02x", static_cast<unsigned>(deep.size() / 2));
        deep = "12" + std::string(length) + deep;
    }
    json many = json::array();
    for (int k = 0; k < 300; ++k) many.push_back({{"name", "clock/hour"}, {"type", "UInt16"}, {"value", 1}});
    auto metric = [](const std::string& name, const std::string& type, const json& value) {
        return json {{"timestamp", nowMs()}, {"metrics", {{{"name", name}, {"type", type}, {"value", value}}}}};
    };
    struct Hostile {
        json command;
        std::string logged;
    };
    const Hostile hostile[] = {
        {{{"topic", ncmd}, {"hex", "ffffffff"}}, "sparkplug: NCMD refused: "},
        {{{"topic", ncmd}, {"filler", 200000}}, "sparkplug: NCMD refused: the payload has 200000 bytes, more than the 65536"},
        {{{"topic", ncmd}, {"payload", metric("Node Control/Reboot", "Boolean", true)}},
         "refused: the node takes only 'Node Control/Rebirth'"},
        {{{"topic", ncmd}, {"payload", metric("Node Control/Rebirth", "String", "yes")}},
         "sparkplug: NCMD 'Node Control/Rebirth' refused: "},
        {{{"topic", dcmd + "A"}, {"hex", deep}}, "sparkplug: DCMD for device 'A' refused: "},
        {{{"topic", dcmd + "A"}, {"payload", {{"timestamp", nowMs()}, {"metrics", many}}}}, "more than 256 metrics"},
        {{{"topic", dcmd + "A"}, {"payload", metric("no/such", "UInt16", 1)}}, "refused: the device has no such metric"},
        {{{"topic", dcmd + "A"}, {"payload", metric("clock/hour", "String", "x")}}, "refused: datatype "},
        {{{"topic", dcmd + "Z"}, {"payload", metric("clock/hour", "UInt16", 1)}},
         "sparkplug: DCMD for device 'Z' refused: the node has no such device"},
    };
    for (const Hostile& h : hostile) {
        json command = h.command;
        command["cmd"] = "send";
        host.send(command);
    }
    for (const Hostile& h : hostile) EXPECT_TRUE(run.waitForErr(h.logged, 20s)) << h.logged << "\n" << run.err();

    // On past 300 messages: the sequence goes round at least once.
    std::size_t dataBefore = host.events("data").size();
    for (auto until = std::chrono::steady_clock::now() + 90s;
         host.report()[node]["messages"] < 300 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(200ms);
    EXPECT_EQ(run.interrupt(), 0) << run.err();
    ASSERT_TRUE(host.waitFor(is("ndeath"))) << run.err();
    json r = host.report()[node];
    EXPECT_GE(r["messages"], 300);
    EXPECT_EQ(r["gaps"], 0);
    EXPECT_EQ(r["problems"], 0);
    EXPECT_EQ(r["births"], 1);  // no command got through as a rebirth
    std::vector<json> data = host.events("data");
    EXPECT_GT(data.size(), dataBefore + 100);
    EXPECT_TRUE(std::any_of(data.begin(), data.end(), [](const json& e) { return e["seq"] == 0; })) << "seq never wrapped";
    EXPECT_NE(run.err().find(", " + std::to_string(std::size(hostile)) + " commands refused or failed"), std::string::npos)
        << run.err();
    // Every poll of the run answered, none failed for the commands.
    std::vector<json> records = jsonLines(run.out());
    EXPECT_GT(records.size(), 100u);
    for (const json& record : records) ASSERT_EQ(record["meaning"], "ok") << record.dump();
}

TEST_F(SparkplugBroker, AKilledVxhostsNdeathIsItsWillWithTheNbirthsBdSeq) {
    HostApp host({"--broker", broker.uri(), "--quiet-data"});
    e2e::Running run(e2e::fromEnvironment("VXHOST"), {"demo", "test", "--sparkplug", broker.uri(), "--interval", "100"},
                     (dir / "vxhost").string());
    ASSERT_TRUE(host.waitFor(is("dbirth"))) << run.err();
    int bdSeq = host.events("nbirth").at(0)["bdSeq"];
    ::kill(run.pid(), SIGKILL);
    run.wait(10s);
    ASSERT_TRUE(host.waitFor(is("ndeath"))) << run.err();
    json death = host.events("ndeath").at(0);
    EXPECT_EQ(death["bdSeq"], bdSeq);
    EXPECT_EQ(death["matched"], true);
}

// A run with primary_host: while the primary host's STATE says offline the
// node is dead and keeps the values its polls bring; once the host is back
// online the node is born again and sends them as history, in order, before
// the values of now.
TEST_F(SparkplugBroker, ARunsValuesWhileThePrimaryHostIsOfflineComeAsHistoryInOrder) {
    std::filesystem::path bin = std::filesystem::path(e2e::fromEnvironment("VXHOST")).parent_path();
    e2e::Background sim((bin / "vxsim").string(), {"satec", "--form", "modbus", "--pty"});
    std::string plugin = (bin / ".." / "plugins" / "satec_driver.so").lexically_normal().string();
    std::string edge = "primary-" + std::to_string(::getpid());
    std::string node = "plant/" + edge;
    std::filesystem::path conf = dir / "ports.conf";
    std::ofstream(conf) << "[port A]\nplugin = " << plugin << "\nline = " << sim.firstLine().substr(4)
                        << " 9600 8N1\nno = 1\nMAX_TIME_OUT_READ = 2\nMAX_TIME_OUT_WRITE = 2\nsScanProtocolOption = 1\n"
                           "scanMethod = 0,0,Meter A,1,0,DATA,0,0,0,10,0,0,0\n"
                        << "[sparkplug]\nbroker = " << broker.uri() << "\ngroup_id = plant\nedge_node_id = " << edge
                        << "\nprimary_host = scada\n";
    HostApp host({"--broker", broker.uri(), "--host-id", "scada"});
    e2e::Running run(e2e::fromEnvironment("VXHOST"), {"poll", conf.string(), "--interval", "20"}, (dir / "vxhost").string());
    ASSERT_TRUE(host.waitFor(is("dbirth"))) << run.err();
    host.send(json {{"cmd", "offline"}});
    ASSERT_TRUE(host.waitFor(is("ndeath"))) << run.err();
    std::uint64_t offline = nowMs();
    ASSERT_TRUE(run.waitForErr("sparkplug: the primary host 'scada' is offline", 20s)) << run.err();
    std::this_thread::sleep_for(2500ms);  // the polls go on; the node keeps their values
    EXPECT_EQ(host.events("nbirth").size(), 1u);
    std::uint64_t online = nowMs();
    host.send(json {{"cmd", "online"}});
    ASSERT_TRUE(host.waitFor(is("nbirth"), 2)) << run.err();
    auto historical = [](const json& e) {
        return e["event"] == "data" && !e["metrics"].empty() && e["metrics"][0].value("historical", false);
    };
    ASSERT_TRUE(host.waitFor(historical, 3)) << run.err();
    std::size_t born = host.events("dbirth").size();
    ASSERT_GE(born, 2u);
    // The values of now, after the history.
    auto current = [](const json& e) {
        return e["event"] == "data" && !e["metrics"].empty() && !e["metrics"][0].value("historical", false);
    };
    std::size_t before = 0;
    for (const json& e : host.events("data")) before += current(e) ? 1 : 0;
    ASSERT_TRUE(host.waitFor(current, before + 2)) << run.err();
    EXPECT_EQ(run.interrupt(), 0) << run.err();

    // The second session's data (the first may begin with history too: the
    // values polled before the primary host's STATE came).
    std::vector<json> data;
    int births = 0;
    for (const json& e : host.events()) {
        births += e["event"] == "nbirth" ? 1 : 0;
        if (births == 2 && e["event"] == "data") data.push_back(e);
    }
    std::vector<std::uint64_t> times;  // the history's timestamps, as it came
    bool after = false, currentSeen = false;
    for (const json& e : data) {
        for (const json& m : e["metrics"]) {
            if (!m.value("historical", false)) {
                currentSeen = currentSeen || after;
                continue;
            }
            EXPECT_FALSE(currentSeen) << "history after the values of now: " << e.dump();
            std::uint64_t at = m["timestamp"];
            EXPECT_GE(at + 1000, offline) << m.dump();  // polled while the host was away (the NDEATH's moment, roughly)
            EXPECT_LE(at, online + 1000) << m.dump();
            times.push_back(at);
        }
        after = after || historical(e);
    }
    ASSERT_GE(times.size(), 3u);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    json r = host.report()[node];
    EXPECT_EQ(r["gaps"], 0);
    EXPECT_EQ(r["problems"], 0);
    EXPECT_EQ(r["births"], 2);
}

// The [sparkplug] section's connection keys are checked as [mqtt]'s are: a
// password file of the system refused at its line, one its group may read
// warned of by `vxhost check`.
TEST_F(SparkplugBroker, CheckRefusesASystemFileAsPasswordAndWarnsOfOneOthersMayRead) {
    std::filesystem::path bin = std::filesystem::path(e2e::fromEnvironment("VXHOST")).parent_path();
    std::string plugin = (bin / ".." / "plugins" / "vxtest_a_driver.so").lexically_normal().string();
    std::filesystem::path secret = dir / "secret";
    std::ofstream(secret) << "pw\n";
    std::filesystem::permissions(secret, std::filesystem::perms(0640));
    struct Row {
        std::string password;
        int exitCode;
        std::string err;  // after "vxhost: <file>:"
    };
    const Row rows[] = {
        {"/proc/self/environ", 2, "8: password_file '/proc/self/environ' is under /proc (as /proc/"},
        {secret.string(), 0,
         "8: warning: the password file " + secret.string() +
             " can be read by its group (mode 0640): let only the user vxhost runs as read it (chmod 600)\n"},
    };
    for (const Row& r : rows) {
        std::filesystem::path conf = dir / "ports.conf";
        std::ofstream(conf) << "[port dev]\nplugin = " << plugin
                            << "\nline = /dev/ttyUSB-not-plugged 9600 8N1\nno = 1\nMAX_TIME_OUT_READ = 1\n"
                               "[sparkplug]\nbroker = tcp://127.0.0.1:1\npassword_file = "
                            << r.password << "\n";  // lines 1-8
        e2e::Finished f = e2e::run(e2e::fromEnvironment("VXHOST"), {"check", conf.string()}, 40s);
        EXPECT_EQ(f.exitCode, r.exitCode) << f.err;
        EXPECT_NE(f.err.find("vxhost: " + conf.string() + ":" + r.err), std::string::npos) << f.err;
    }
}

// A run of vxhost with a port file: a lost line is its device's DDEATH and its
// return a DBIRTH; NCMD Rebirth republishes the births; a DCMD writes a port
// that `writes` names (the value comes back in DDATA) and is refused for one
// it does not; bdSeq goes on from the state file in the next run.
TEST_F(SparkplugBroker, ARunsDevicesDieWithTheirLineAndTakeRebirthAndWritesOnlyWhereAllowed) {
    std::filesystem::path bin = std::filesystem::path(e2e::fromEnvironment("VXHOST")).parent_path();
    std::string sim = (bin / "vxsim").string();
    std::string plugin = (bin / ".." / "plugins" / "vxtest_a_driver.so").lexically_normal().string();
    std::vector<std::unique_ptr<e2e::Background>> sims;
    auto link = [&](const std::string& name) {
        sims.push_back(std::make_unique<e2e::Background>(sim, std::vector<std::string> {"test", "--pty"}));
        std::string pty = sims.back()->firstLine().substr(4);
        std::filesystem::path tmp = dir / (name + ".new"), at = dir / name;
        std::filesystem::create_symlink(pty, tmp);
        std::filesystem::rename(tmp, at);
        return at.string();
    };
    auto port = [&](const std::string& name, int no) {
        return "[port " + name + "]\nplugin = " + plugin + "\nline = " + link("tty" + name) + " 9600 8N1\nno = " +
               std::to_string(no) + "\nMAX_TIME_OUT_READ = 3\nMAX_TIME_OUT_WRITE = 3\n"
               "scanMethod = 0,0,Regs,1,0,Q,0,0,0,4,0,0,0\n"
               "point = name=line/setpoint buffer=WORD address=2 unit=rpm description=\"Set point\" "
               "write=\"word station=1 address=2 kind=Q\"\n";
    };
    std::string edge = "e2e-" + std::to_string(::getpid());
    std::string node = "plant/" + edge;
    std::filesystem::path conf = dir / "ports.conf";
    std::ofstream(conf) << port("A", 1) << port("B", 2) << "[sparkplug]\nbroker = " << broker.uri()
                        << "\ngroup_id = plant\nedge_node_id = " << edge << "\nwrites = A\nstate_file = "
                        << (dir / "bdseq").string() << "\n";
    HostApp host({"--broker", broker.uri()});
    int firstBdSeq = -1;
    {
        e2e::Running run(e2e::fromEnvironment("VXHOST"), {"poll", conf.string(), "--interval", "100"},
                         (dir / "vxhost").string());
        ASSERT_TRUE(host.waitFor(is("dbirth"), 2)) << run.err();
        firstBdSeq = host.events("nbirth").at(0)["bdSeq"];
        json point = host.events("dbirth").at(0)["metrics"].at(0);
        EXPECT_EQ(point["name"], "line/setpoint");
        EXPECT_EQ(point["unit"], "rpm");

        host.send(json {{"cmd", "rebirth"}, {"node", node}});
        ASSERT_TRUE(host.waitFor(is("nbirth"), 2)) << run.err();
        ASSERT_TRUE(host.waitFor(is("dbirth"), 4)) << run.err();

        host.send(json {{"cmd", "write"}, {"node", node}, {"device", "A"}, {"metric", "line/setpoint"}, {"value", 201}});
        host.send(json {{"cmd", "write"}, {"node", node}, {"device", "B"}, {"metric", "line/setpoint"}, {"value", 123}});
        auto wrote = [](const json& e) {
            if (e["event"] != "data" || e["device"] != "A") return false;
            for (const json& m : e["metrics"])
                if (m["name"] == "line/setpoint" && m["value"] == 201) return true;
            return false;
        };
        ASSERT_TRUE(host.waitFor(wrote)) << run.err();
        ASSERT_TRUE(run.waitForErr("DCMD for device 'B'", 20s)) << run.err();
        EXPECT_NE(run.err().find("refused: it is not writable"), std::string::npos) << run.err();

        // B's device goes away: its line is lost, and back once the link names a new one.
        sims.at(1).reset();
        ASSERT_TRUE(host.waitFor(is("ddeath"))) << run.err();
        EXPECT_EQ(host.events("ddeath").at(0)["device"], "B");
        link("ttyB");
        ASSERT_TRUE(host.waitFor(is("dbirth"), 5, 30s)) << run.err();
        EXPECT_EQ(host.events("dbirth").back()["device"], "B");
        run.interrupt();
    }
    ASSERT_TRUE(host.waitFor(is("ndeath")));
    json nodes = host.report();
    EXPECT_EQ(nodes.at(node)["gaps"], 0);
    EXPECT_EQ(nodes.at(node)["problems"], 0);
    for (const json& e : host.events("data")) {
        if (e["device"] != "B") continue;
        for (const json& m : e["metrics"]) EXPECT_NE(m["value"], 123) << "B was written";
    }

    // The next run's bdSeq follows the last one's.
    e2e::Finished again = e2e::run(e2e::fromEnvironment("VXHOST"), {"poll", conf.string(), "--count", "1"}, 40s);
    ASSERT_TRUE(host.waitFor(is("nbirth"), 3)) << again.err;
    EXPECT_EQ(host.events("nbirth").back()["bdSeq"], (firstBdSeq + 1) % 256) << again.err;
}

}  // namespace
// A port whose line is set anew by a reload, with the same points: its
// device, dead since its old line went, is born again on the new one (the
// new line opened before the face heard the port, so it never heard it open).
TEST_F(SparkplugBroker, ADeadDeviceIsBornAgainWhenAReloadGivesItsPortALineThatWorks) {
    std::filesystem::path bin = std::filesystem::path(e2e::fromEnvironment("VXHOST")).parent_path();
    std::string sim = (bin / "vxsim").string();
    std::string plugin = (bin / ".." / "plugins" / "vxtest_a_driver.so").lexically_normal().string();
    std::vector<std::unique_ptr<e2e::Background>> sims;
    auto newPty = [&] {
        sims.push_back(std::make_unique<e2e::Background>(sim, std::vector<std::string> {"test", "--pty"}));
        return sims.back()->firstLine().substr(4);
    };
    auto port = [&](const std::string& line) {
        return "[port A]\nplugin = " + plugin + "\nline = " + line +
               " 9600 8N1\nno = 1\nMAX_TIME_OUT_READ = 3\nMAX_TIME_OUT_WRITE = 3\n"
               "scanMethod = 0,0,Regs,1,0,Q,0,0,0,4,0,0,0\n"
               "point = name=line/setpoint buffer=WORD address=2 unit=rpm\n";
    };
    std::filesystem::path conf = dir / "ports.conf";
    std::string tail = "[sparkplug]\nbroker = " + broker.uri() + "\ngroup_id = plant\nedge_node_id = e2e-" +
                       std::to_string(::getpid()) + "\n";
    std::ofstream(conf) << port(newPty()) << tail;
    HostApp host({"--broker", broker.uri()});
    e2e::Running run(e2e::fromEnvironment("VXHOST"), {"poll", conf.string(), "--interval", "100"},
                     (dir / "vxhost").string());
    ASSERT_TRUE(host.waitFor(is("dbirth"), 1)) << run.err();
    std::string second = newPty();
    sims.at(0).reset();
    ASSERT_TRUE(host.waitFor(is("ddeath"))) << run.err();
    std::ofstream(conf) << port(second) << tail;
    ASSERT_EQ(::kill(run.pid(), SIGHUP), 0);
    ASSERT_TRUE(run.waitForErr("reload applied: changed: A", 20s)) << run.err();
    ASSERT_TRUE(host.waitFor(is("dbirth"), 2, 30s)) << run.err();
    EXPECT_EQ(host.events("dbirth").back()["device"], "A");
    EXPECT_EQ(host.events("ddeath").size(), 1u) << run.err();
    run.interrupt();  // exits 1: a poll failed when the line went
}

// A port changed by reloads with its points the same stays as it is on
// Sparkplug: no death, no birth, and no metric bad for the moment before the
// new port has polled.
TEST_F(SparkplugBroker, APortAReloadChangesWithTheSamePointsKeepsItsGoodValues) {
    std::filesystem::path bin = std::filesystem::path(e2e::fromEnvironment("VXHOST")).parent_path();
    std::string sim = (bin / "vxsim").string();
    std::string plugin = (bin / ".." / "plugins" / "vxtest_a_driver.so").lexically_normal().string();
    e2e::Background device(sim, {"test", "--pty"});
    std::string pty = device.firstLine().substr(4);
    auto port = [&](int timeout) {
        return "[port A]\nplugin = " + plugin + "\nline = " + pty + " 9600 8N1\nno = 1\nMAX_TIME_OUT_READ = " +
               std::to_string(timeout) + "\nMAX_TIME_OUT_WRITE = 3\n"
               "scanMethod = 0,0,Regs,1,0,Q,0,0,0,4,0,0,0\n"
               "point = name=line/setpoint buffer=WORD address=2 unit=rpm\n"
               "point = name=line/speed buffer=WORD address=1\n";
    };
    std::filesystem::path conf = dir / "ports.conf";
    std::string tail = "[sparkplug]\nbroker = " + broker.uri() + "\ngroup_id = plant\nedge_node_id = e2e-" +
                       std::to_string(::getpid()) + "\n";
    std::ofstream(conf) << port(1) << tail;
    HostApp host({"--broker", broker.uri()});
    // A poll a second: the new port's first poll comes well after the face's first turn.
    e2e::Running run(e2e::fromEnvironment("VXHOST"), {"poll", conf.string(), "--interval", "1000"},
                     (dir / "vxhost").string());
    ASSERT_TRUE(host.waitFor(is("dbirth"), 1)) << run.err();
    auto good = [](const json& e) {
        if (e["event"] != "data") return false;
        for (const json& m : e["metrics"])
            if (m.value("quality", 192) != 192) return false;
        return true;
    };
    ASSERT_TRUE(host.waitFor(good, 1, 30s)) << run.err();
    for (int k = 1; k <= 3; ++k) {
        std::ofstream(conf) << port(1 + k % 2) << tail;
        ASSERT_EQ(::kill(run.pid(), SIGHUP), 0);
        ASSERT_TRUE(run.waitForErr("reload applied: changed: A", 20s, k)) << run.err();
        std::this_thread::sleep_for(2500ms);  // the new port's first polls
    }
    EXPECT_EQ(run.interrupt(), 0) << run.err();
    for (const json& e : host.events("data"))
        for (const json& m : e["metrics"]) {
            EXPECT_EQ(m.value("quality", 192), 192) << e.dump() << "\n" << run.err();
            EXPECT_FALSE(m.value("value", json()).is_null()) << e.dump();
        }
    EXPECT_EQ(host.events("dbirth").size(), 1u);
    EXPECT_TRUE(host.events("ddeath").empty());
}

}  // namespace vxhost::sparkplug::test
