// What publishing to a broker adds to polling: 1 and 32 ports in one vxhost,
// each against its own simulated SATEC RPT091 meter (Modbus form, frozen) on a
// pseudo-terminal, DATA (53 registers) with --interval 0, run once without and
// once with an [mqtt] section (QoS 1, the poll records) pointing at a mosquitto
// this program starts on a free loopback port.  Prints polls per second and
// vxhost's CPU microseconds per poll of both runs, the messages per second and
// CPU per message of the publishing run, and the share publishing adds to the
// CPU of polling (goal < 10 %).
//
//   vxbench_mqtt [cycles] [bin folder]
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
        for (int i = 0; i < 250 && !accepts(port); ++i) std::this_thread::sleep_for(20ms);
    }
    ~Broker() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        fs::remove_all(dir);
    }
};

using Meter = vxbench::Device;

struct Run {
    long polls = 0;
    long messages = 0;
    double wall = 0;
    double cpu = 0;
};

Run runPorts(const fs::path& bin, int ports, int cycles, const Broker* broker) {
    std::vector<Meter> meters;
    for (int k = 0; k < ports; ++k) meters.push_back(vxbench::startFrozenMeter(bin));
    fs::path conf = fs::temp_directory_path() / ("vxbench-mqtt-" + std::to_string(getpid()) + ".conf");
    {
        std::ofstream out(conf);
        vxbench::writeMeterPorts(out, bin, meters);
        if (broker) out << "[mqtt]\nbroker = tcp://127.0.0.1:" << broker->port << "\nqos = 1\nbuffer = 1000000\n";
    }
    vxbench::HostRun host = vxbench::runHost({(bin / "vxhost").string(), "poll", conf.string(), "--count",
                                              std::to_string(cycles), "--interval", "0", "--json"});
    vxbench::stopDevices(meters);
    fs::remove(conf);
    Run r;
    r.wall = host.timed.wall;
    r.cpu = host.timed.cpu;
    r.polls = static_cast<long>(ports) * cycles;
    vxbench::requireAllPollsOk("vxbench_mqtt", host, r.polls);
    std::smatch m;
    if (std::regex_search(host.err, m, std::regex("mqtt: (\\d+) message\\(s\\) delivered"))) r.messages = std::stol(m[1]);
    if (broker && r.messages <= 0) {
        std::fprintf(stderr, "vxbench_mqtt: no message was delivered; vxhost's output:\n%s", host.err.c_str());
        std::exit(1);
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int cycles = argc > 1 ? std::atoi(argv[1]) : 3000;
    fs::path bin = argc > 2 ? fs::absolute(argv[2]) : fs::canonical("/proc/self/exe").parent_path();
    Broker broker;
    std::printf("%5s %8s | %10s %10s | %10s %10s %10s %10s | %8s\n", "ports", "polls", "polls/s", "CPU us/pl",
                "polls/s", "CPU us/pl", "msgs/s", "CPU us/msg", "added");
    for (int ports : {1, 32}) {
        Run plain = runPorts(bin, ports, cycles, nullptr);
        Run published = runPorts(bin, ports, cycles, &broker);
        double plainPerPoll = plain.cpu * 1e6 / static_cast<double>(plain.polls);
        double pubPerPoll = published.cpu * 1e6 / static_cast<double>(published.polls);
        double perMessage = published.messages ? (published.cpu - plain.cpu) * 1e6 / static_cast<double>(published.messages) : 0;
        std::printf("%5d %8ld | %10.0f %10.1f | %10.0f %10.1f %10.0f %10.1f | %7.1f%%\n", ports, plain.polls,
                    static_cast<double>(plain.polls) / plain.wall, plainPerPoll,
                    static_cast<double>(published.polls) / published.wall, pubPerPoll,
                    static_cast<double>(published.messages) / published.wall, perMessage,
                    (pubPerPoll / plainPerPoll - 1) * 100);
    }
    std::printf("goal: publishing adds less than 10 %% to the CPU of polling\n");
    return 0;
}
