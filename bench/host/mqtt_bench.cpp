// What publishing to a broker adds to polling: 1 and 32 ports in one vxhost,
// each against its own simulated SATEC RPT091 meter (Modbus form, frozen) on a
// pseudo-terminal, DATA with --interval 0, run without and with an [mqtt]
// section (QoS 1, the poll records in batches, or with `each` one message a
// poll) pointing at a mosquitto this program starts on a free loopback port;
// the runs take turns, round after round.  Prints, as medians over the
// rounds, polls per second and vxhost's CPU microseconds per poll of both
// runs, the records and messages delivered, the broker's CPU per record, and
// the share publishing adds to the CPU of polling (goal <= 5 %, with every
// poll delivered).
//
//   vxbench_mqtt [rounds, default 5] [records: batch or each] [bin folder]
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

#include "bench_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using vxbench::freePort;
using vxbench::median;
using vxbench::spawn;

bool accepts(int port) {
    int fd = vxbench::connectLoopback(port);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

struct Broker {
    pid_t pid = -1;
    int port = 0;
    fs::path dir;

    Broker() : port(freePort()), dir(fs::temp_directory_path() / ("vxbench-mqtt-" + std::to_string(getpid()))) {
        fs::create_directories(dir);
        const passwd* me = getpwuid(getuid());
        std::ofstream(dir / "mosquitto.conf") << "listener " << port << " 127.0.0.1\nallow_anonymous true\n"
                                              << (me ? "user " + std::string(me->pw_name) + "\n" : "");
        int devNull = open("/dev/null", O_WRONLY);
        pid = spawn({VXBENCH_MOSQUITTO, "-c", (dir / "mosquitto.conf").string()}, devNull, devNull);
        close(devNull);
        if (pid > 0) vxbench::runningDevices().push_back(pid);  // stopped too when a failed run ends the benchmark
        for (int i = 0; i < 250 && !accepts(port); ++i) std::this_thread::sleep_for(20ms);
    }
    ~Broker() {
        vxbench::stopDevice(pid);
        fs::remove_all(dir);
    }
};

using Meter = vxbench::Device;

// The broker's user and system time so far, in seconds.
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

struct Run {
    long polls = 0;
    long records = 0;   // delivered
    long messages = 0;  // that carried them
    long unsent = -1;
    double wall = 0;
    double cpu = 0;
    double brokerCpu = 0;
    bool ok = false;
};

Run runPorts(const fs::path& bin, int ports, int cycles, const Broker* broker, const std::string& records) {
    std::vector<Meter> meters;
    for (int k = 0; k < ports; ++k) meters.push_back(vxbench::startFrozenMeter(bin));
    fs::path conf = fs::temp_directory_path() / ("vxbench-mqtt-" + std::to_string(getpid()) + ".conf");
    {
        std::ofstream out(conf);
        vxbench::writeMeterPorts(out, bin, meters);
        if (broker)
            out << "[mqtt]\nbroker = tcp://127.0.0.1:" << broker->port << "\nqos = 1\nbuffer = 1000000\nrecords = " << records
                << "\n";
    }
    double brokerBefore = broker ? processCpu(broker->pid) : 0;
    vxbench::HostRun host = vxbench::runHost({(bin / "vxhost").string(), "poll", conf.string(), "--count",
                                              std::to_string(cycles), "--interval", "0", "--json"});
    vxbench::stopDevices(meters);
    fs::remove(conf);
    Run r;
    r.wall = host.timed.wall;
    r.cpu = host.timed.cpu;
    r.polls = static_cast<long>(ports) * cycles;
    if (broker) r.brokerCpu = processCpu(broker->pid) - brokerBefore;
    vxbench::requireAllPollsOk("vxbench_mqtt", host, r.polls);
    std::smatch m;
    if (std::regex_search(host.err, m, std::regex("mqtt: \\d+ poll record\\(s\\): (\\d+) delivered in (\\d+) message\\(s\\)[^;]* (\\d+) left unsent"))) {
        r.records = std::stol(m[1]);
        r.messages = std::stol(m[2]);
        r.unsent = std::stol(m[3]);
    }
    r.ok = !broker || (r.unsent == 0 && r.records >= r.polls);
    if (!r.ok) {
        std::fprintf(stderr, "vxbench_mqtt: not every poll of %d port(s) was delivered; vxhost's output:\n%s", ports,
                     host.err.c_str());
        std::exit(1);
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    std::string records = argc > 2 ? argv[2] : "batch";
    fs::path bin = argc > 3 ? fs::absolute(argv[3]) : fs::canonical("/proc/self/exe").parent_path();
    Broker broker;
    bool allOk = true;
    std::printf("records = %s, %d round(s), medians\n", records.c_str(), rounds);
    std::printf("%5s %8s | %9s %9s | %9s %9s %9s %9s %11s | %7s\n", "ports", "polls", "polls/s", "CPU us/pl", "polls/s",
                "CPU us/pl", "records", "messages", "broker us/r", "added");
    struct Shape {
        int ports;
        int cycles;
    };
    for (Shape shape : {Shape {1, 20000}, Shape {32, 1000}}) {
        std::vector<double> plainRate, plainCpu, pubRate, pubCpu, added, brokerPerRecord, recs, msgs;
        for (int round = 0; round < rounds; ++round) {
            // Taking turns, so that a slow spell of the machine falls on both,
            // and each going first in every other round, so that neither always
            // follows the other (a warm page cache, a broker still busy).
            Run plain, published;
            if (round % 2 == 0) {
                plain = runPorts(bin, shape.ports, shape.cycles, nullptr, records);
                published = runPorts(bin, shape.ports, shape.cycles, &broker, records);
            } else {
                published = runPorts(bin, shape.ports, shape.cycles, &broker, records);
                plain = runPorts(bin, shape.ports, shape.cycles, nullptr, records);
            }
            allOk = allOk && plain.ok && published.ok;
            double plainPerPoll = plain.cpu * 1e6 / static_cast<double>(plain.polls);
            double pubPerPoll = published.cpu * 1e6 / static_cast<double>(published.polls);
            plainRate.push_back(static_cast<double>(plain.polls) / plain.wall);
            plainCpu.push_back(plainPerPoll);
            pubRate.push_back(static_cast<double>(published.polls) / published.wall);
            pubCpu.push_back(pubPerPoll);
            added.push_back((pubPerPoll / plainPerPoll - 1) * 100);
            brokerPerRecord.push_back(published.records ? published.brokerCpu * 1e6 / static_cast<double>(published.records) : 0);
            recs.push_back(static_cast<double>(published.records));
            msgs.push_back(static_cast<double>(published.messages));
        }
        std::printf("%5d %8ld | %9.0f %9.1f | %9.0f %9.1f %9.0f %9.0f %11.2f | %6.1f%%\n", shape.ports,
                    static_cast<long>(shape.ports) * shape.cycles, median(plainRate), median(plainCpu), median(pubRate),
                    median(pubCpu), median(recs), median(msgs), median(brokerPerRecord), median(added));
        std::printf("      added per round:");
        for (double a : added) std::printf(" %.1f%%", a);
        std::printf("\n");
    }
    std::printf("goal: publishing adds at most 5 %% to the CPU of polling, every poll delivered (QoS 1)%s\n",
                allOk ? "" : "; SOME RUNS FAILED");
    return allOk ? 0 : 1;
}
