// The Sparkplug B edge node against the JSON MQTT publisher, and many edge
// nodes on one broker.
//
//   vxbench_sparkplug cost [rounds, default 5] [bin folder]
//   vxbench_sparkplug scale [nodes, default 16] [ports, default 32] [polls a port, default 200]
//                           [interval ms, default 100] [bin folder]
//
// cost: 1 port (200 000 cycles) and 32 ports (10 000 cycles) in one vxhost, each
// against its own simulated SATEC RPT091 meter (Modbus form, its measurements
// moving) on a pseudo-terminal, DATA with --interval 0, run three ways at
// once (each with meters of its own), round after round: without a face, with
// [mqtt] (QoS 1, records in batches) and with [sparkplug], both on a mosquitto
// this program starts.
// What each face adds is its CPU per poll over the plain run's of the same
// round (user + system time of the vxhost process); the goal is Sparkplug's
// at most 1.2 times the MQTT publisher's.  Every poll is delivered: the MQTT
// summary counts every record delivered, and the Sparkplug host application
// (tests/sparkplug/host_app.mjs) sees every message the node published, its
// sequence unbroken.
//
// scale: `nodes` vxhost runs of `ports` ports each (a moving meter a port),
// polling every `interval` ms, all on one mosquitto, watched by one host
// application: each node's messages, gaps and births, the messages and data
// values a second the broker took, and the broker's CPU per message and per
// value.  A run that fails (a poll not ok, a gap, a message lost) ends the
// benchmark with status 1.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

using vxbench::median;
using vxbench::spawn;

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "vxbench_sparkplug: %s\n", text.c_str());
    std::exit(1);
}

struct Broker {
    pid_t pid = -1;
    int port = 0;
    fs::path dir;

    Broker() : port(vxbench::freePort()), dir(fs::temp_directory_path() / ("vxbench-spb-" + std::to_string(getpid()))) {
        fs::create_directories(dir);
        const passwd* me = getpwuid(getuid());
        std::ofstream(dir / "mosquitto.conf") << "listener " << port << " 127.0.0.1\nallow_anonymous true\n"
                                              << "max_queued_messages 0\n"
                                              << (me ? "user " + std::string(me->pw_name) + "\n" : "");
        int devNull = open("/dev/null", O_WRONLY);
        pid = spawn({VXBENCH_MOSQUITTO, "-c", (dir / "mosquitto.conf").string()}, devNull, devNull);
        close(devNull);
        if (pid > 0) vxbench::runningDevices().push_back(pid);
        for (int i = 0; i < 250; ++i) {
            int fd = vxbench::connectLoopback(port);
            if (fd >= 0) {
                close(fd);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    ~Broker() {
        vxbench::stopDevice(pid);
        fs::remove_all(dir);
    }
    std::string uri() const { return "tcp://127.0.0.1:" + std::to_string(port); }
};

// A process's user and system time so far, in seconds.
double processCpu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int k = 3; fields >> field; ++k)
        if (k == 14 || k == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The test host application, asked for its report over a pipe.
class HostApp {
public:
    explicit HostApp(const std::string& broker) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) fail("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl(VXBENCH_NODE, VXBENCH_NODE, VXBENCH_HOST_APP, "--broker", broker.c_str(), "--quiet-data",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        if (next("ready", 30s).is_null()) fail("the host application did not get ready (npm ci in tests/sparkplug?)");
    }
    ~HostApp() {
        send(R"({"cmd":"quit"})");
        close(in_);
        waitpid(pid_, nullptr, 0);
        close(out_);
    }
    json report() {
        send(R"({"cmd":"report"})");
        json r = next("report", 30s);
        if (r.is_null()) fail("the host application gave no report");
        return r["nodes"];
    }
    // Waits until the node has `messages` messages (its NDEATH among them); its report.
    json await(const std::string& node, long messages) {
        json r;
        for (int k = 0; k < 100; ++k, std::this_thread::sleep_for(100ms)) {
            r = report();
            if (r.contains(node) && r[node]["messages"].get<long>() >= messages && !r[node]["online"].get<bool>()) break;
        }
        return r.contains(node) ? r[node] : json();
    }

private:
    void send(const std::string& line) {
        std::string text = line + "\n";
        if (write(in_, text.data(), text.size()) < 0) fail("cannot write to the host application");
    }
    json next(const std::string& kind, std::chrono::milliseconds timeout) {
        auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
                json j = json::parse(pending_.substr(0, nl), nullptr, false);
                pending_.erase(0, nl + 1);
                if (j.is_object() && j.value("event", "") == kind) return j;
            }
            pollfd p {out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[65536];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) return {};
            pending_.append(buf, static_cast<std::size_t>(n));
        }
        return {};
    }
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string pending_;
};

std::vector<vxbench::Device> startMeters(const fs::path& bin, int count) {
    std::vector<vxbench::Device> meters;
    for (int k = 0; k < count; ++k) {
        meters.push_back(vxbench::startDevice({(bin / "vxsim").string(), "satec", "--form", "modbus", "--pty"}));
        if (meters.back().pty.empty()) fail("a simulated meter did not start");
    }
    return meters;
}

enum class Face { None, Mqtt, Sparkplug };

// The messages the Sparkplug face says it published ("sparkplug: N messages published").
long sparkplugPublished(const std::string& err) {
    std::smatch m;
    return std::regex_search(err, m, std::regex(R"(sparkplug: (\d+) messages published)")) ? std::stol(m[1]) : -1;
}

struct Run {
    long polls = 0;
    double cpu = 0;   // vxhost's, seconds
    double wall = 0;
    long delivered = 0;  // MQTT records, or Sparkplug messages seen by the host application
};

// Whether the host application saw the node's session whole: every message
// the node counts as published (its last, the NDEATH at QoS 1, may arrive
// before the face counts it), in sequence, one birth.
bool unbroken(const json& seen, long published) {
    return !seen.is_null() && seen["messages"].get<long>() >= published && seen["gaps"] == 0 && seen["problems"] == 0 &&
           seen["births"] == 1;
}

std::string counts(const json& seen) {
    if (seen.is_null()) return "nothing seen";
    return std::to_string(seen["messages"].get<long>()) + " messages, " + std::to_string(seen["gaps"].get<int>()) +
           " gaps, " + std::to_string(seen["problems"].get<int>()) + " problems, " +
           std::to_string(seen["births"].get<int>()) + " births";
}

// One vxhost run of `ports` meters with one face (or none): set up, run, checked.
struct Setup {
    Face face = Face::None;
    int ports = 0;
    int cycles = 0;
    std::vector<vxbench::Device> meters;
    fs::path conf, err;
    std::string node;
};

Setup prepare(const fs::path& bin, int ports, int cycles, Face face, const Broker& broker, int serial) {
    Setup s {face, ports, cycles, startMeters(bin, ports), {}, {}, "cost-" + std::to_string(serial)};
    s.conf = broker.dir / (s.node + ".conf");
    s.err = broker.dir / (s.node + ".err");
    std::ofstream out(s.conf);
    vxbench::writeMeterPorts(out, bin, s.meters);
    if (face == Face::Mqtt) out << "[mqtt]\nbroker = " << broker.uri() << "\nqos = 1\nbuffer = 1000000\nrecords = batch\n";
    if (face == Face::Sparkplug)
        out << "[sparkplug]\nbroker = " << broker.uri() << "\ngroup_id = bench\nedge_node_id = " << s.node
            << "\nbuffer = 1000000\n";
    return s;
}

vxbench::Timed runSetup(const fs::path& bin, const Setup& s) {
    int outFd = open("/dev/null", O_WRONLY);
    int errFd = open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    vxbench::Timed t = vxbench::runTimed({(bin / "vxhost").string(), "poll", s.conf.string(), "--count",
                                          std::to_string(s.cycles), "--interval", "0", "--json"},
                                         outFd, errFd);
    close(outFd);
    close(errFd);
    return t;
}

Run finish(Setup& s, const vxbench::Timed& timed, HostApp& host) {
    vxbench::stopDevices(s.meters);
    std::stringstream text;
    text << std::ifstream(s.err).rdbuf();
    vxbench::HostRun run {timed, text.str()};
    Run r;
    r.polls = static_cast<long>(s.ports) * s.cycles;
    r.cpu = timed.cpu;
    r.wall = timed.wall;
    vxbench::requireAllPollsOk("vxbench_sparkplug", run, r.polls);
    if (s.face == Face::Mqtt) {
        std::smatch m;
        if (!std::regex_search(run.err, m, std::regex(R"(mqtt: \d+ poll record\(s\): (\d+) delivered in \d+ message\(s\)[^;]* 0 left unsent)")) ||
            std::stol(m[1]) < r.polls)
            fail("not every poll record was delivered; vxhost's output:\n" + run.err);
        r.delivered = std::stol(m[1]);
    }
    if (s.face == Face::Sparkplug) {
        long published = sparkplugPublished(run.err);
        json seen = host.await("bench/" + s.node, published);
        if (published <= s.ports + 1 || !unbroken(seen, published))
            fail("the host application did not see every message of " + s.node + " in sequence: " + counts(seen) +
                 ", " + std::to_string(published) + " published; vxhost's output:\n" + run.err);
        r.delivered = published;
    }
    return r;
}

int cost(int rounds, const fs::path& bin) {
    Broker broker;
    HostApp host(broker.uri());
    int serial = 0;
    std::printf("CPU time (user + system of vxhost), medians of %d round(s); meters moving\n", rounds);
    std::printf("%5s %8s | %9s | %9s %9s | %9s %9s %9s | %7s\n", "ports", "polls", "plain us", "mqtt us", "added us",
                "spB us", "added us", "messages", "spB/mqtt");
    struct Shape {
        int ports;
        int cycles;
    };
    bool met = true;
    for (Shape shape : {Shape {1, 200000}, Shape {32, 10000}}) {
        std::vector<double> plain, mqtt, spb, mqttAdded, spbAdded, messages;
        for (int round = 0; round < rounds; ++round) {
            // The three at once, each on meters of its own, so that a slow
            // spell of the machine falls on all three alike.
            Setup setups[3];
            for (Face f : {Face::None, Face::Mqtt, Face::Sparkplug})
                setups[static_cast<int>(f)] = prepare(bin, shape.ports, shape.cycles, f, broker, ++serial);
            vxbench::Timed timed[3];
            std::vector<std::thread> threads;
            for (int k = 0; k < 3; ++k) threads.emplace_back([&, k] { timed[k] = runSetup(bin, setups[k]); });
            for (std::thread& th : threads) th.join();
            Run runs[3];
            for (int k = 0; k < 3; ++k) runs[k] = finish(setups[k], timed[k], host);
            auto perPoll = [](const Run& r) { return r.cpu * 1e6 / static_cast<double>(r.polls); };
            double p = perPoll(runs[0]), m = perPoll(runs[1]), s = perPoll(runs[2]);
            plain.push_back(p);
            mqtt.push_back(m);
            spb.push_back(s);
            mqttAdded.push_back(m - p);
            spbAdded.push_back(s - p);
            messages.push_back(static_cast<double>(runs[2].delivered));
        }
        // The ratio of the medians: a round's own ratio is noise where the
        // publisher's share is near nothing.
        double r = median(spbAdded) / median(mqttAdded);
        met = met && median(mqttAdded) > 0 && r <= 1.2;
        std::printf("%5d %8ld | %9.2f | %9.2f %9.2f | %9.2f %9.2f %9.0f | %7.2f\n", shape.ports,
                    static_cast<long>(shape.ports) * shape.cycles, median(plain), median(mqtt), median(mqttAdded),
                    median(spb), median(spbAdded), median(messages), r);
        std::printf("      added us a poll per round, mqtt / spB:");
        for (std::size_t k = 0; k < mqttAdded.size(); ++k) std::printf(" %.2f/%.2f", mqttAdded[k], spbAdded[k]);
        std::printf("\n");
    }
    std::printf("goal: Sparkplug adds at most 1.2 x the CPU a poll the JSON MQTT publisher adds, every poll delivered: %s\n",
                met ? "met" : "NOT MET");
    return 0;
}

int scale(int nodes, int ports, int polls, int interval, const fs::path& bin) {
    Broker broker;
    HostApp host(broker.uri());
    std::printf("%d edge nodes of %d ports, %d polls a port every %d ms, one mosquitto, one host application\n", nodes,
                ports, polls, interval);
    std::vector<vxbench::Device> meters = startMeters(bin, nodes * ports);
    std::vector<fs::path> confs, errs;
    for (int n = 0; n < nodes; ++n) {
        fs::path conf = broker.dir / ("node-" + std::to_string(n) + ".conf");
        std::ofstream out(conf);
        std::vector<vxbench::Device> mine(meters.begin() + n * ports, meters.begin() + (n + 1) * ports);
        vxbench::writeMeterPorts(out, bin, mine);
        out << "[sparkplug]\nbroker = " << broker.uri() << "\ngroup_id = bench\nedge_node_id = node-" << n << "\n";
        confs.push_back(conf);
        errs.push_back(broker.dir / ("node-" + std::to_string(n) + ".err"));
    }
    double brokerBefore = processCpu(broker.pid);
    auto t0 = std::chrono::steady_clock::now();
    std::vector<pid_t> runs;
    int devNull = open("/dev/null", O_WRONLY);
    for (int n = 0; n < nodes; ++n) {
        int errFd = open(errs[n].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        runs.push_back(spawn({(bin / "vxhost").string(), "poll", confs[n].string(), "--count", std::to_string(polls),
                              "--interval", std::to_string(interval)},
                             devNull, errFd));
        close(errFd);
    }
    close(devNull);
    double vxhostCpu = 0;
    for (pid_t pid : runs) {
        int status = 0;
        rusage use {};
        wait4(pid, &status, 0, &use);
        vxhostCpu += vxbench::seconds(use.ru_utime) + vxbench::seconds(use.ru_stime);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("a vxhost run failed");
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    vxbench::stopDevices(meters);

    long messages = 0, values = 0;
    bool allUnbroken = true;
    std::printf("%8s %9s %8s %5s %6s %9s\n", "node", "published", "seen", "gaps", "births", "values");
    for (int n = 0; n < nodes; ++n) {
        std::stringstream text;
        text << std::ifstream(errs[n]).rdbuf();
        long published = sparkplugPublished(text.str());
        vxbench::HostRun asRun {{0, 0, 0}, text.str()};
        vxbench::requireAllPollsOk("vxbench_sparkplug", asRun, static_cast<long>(ports) * polls);
        json seen = host.await("bench/node-" + std::to_string(n), published);
        if (seen.is_null()) fail("the host application never saw node-" + std::to_string(n));
        long got = seen["messages"];
        bool ok = unbroken(seen, published);
        allUnbroken = allUnbroken && ok;
        messages += got;
        values += seen["values"].get<long>();
        std::printf("%8s %9ld %8ld %5d %6d %9ld%s\n", ("node-" + std::to_string(n)).c_str(), published, got,
                    seen["gaps"].get<int>(), seen["births"].get<int>(), seen["values"].get<long>(), ok ? "" : "  BROKEN");
    }
    double brokerCpu = processCpu(broker.pid) - brokerBefore;
    std::printf("wall %.1f s: %.0f messages/s, %.0f data values/s; %ld polls in all\n", wall,
                static_cast<double>(messages) / wall, static_cast<double>(values) / wall,
                static_cast<long>(nodes) * ports * polls);
    std::printf("broker CPU %.2f s: %.2f us a message, %.3f us a data value (%.1f %% of a core); vxhost %.3f s CPU a node\n",
                brokerCpu, brokerCpu * 1e6 / static_cast<double>(messages), brokerCpu * 1e6 / static_cast<double>(values),
                brokerCpu / wall * 100, vxhostCpu / nodes);
    std::printf("every node's sequence unbroken: %s\n", allUnbroken ? "yes" : "NO");
    return allUnbroken ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    auto arg = [&](int k, int fallback) { return argc > k ? std::atoi(argv[k]) : fallback; };
    auto binAt = [&](int k) { return argc > k ? fs::absolute(argv[k]) : fs::canonical("/proc/self/exe").parent_path(); };
    if (mode == "cost") return cost(arg(2, 5), binAt(3));
    if (mode == "scale") return scale(arg(2, 16), arg(3, 32), arg(4, 200), arg(5, 100), binAt(6));
    std::fprintf(stderr, "usage: vxbench_sparkplug cost [rounds] [bin] | scale [nodes] [ports] [polls] [interval ms] [bin]\n");
    return 2;
}
