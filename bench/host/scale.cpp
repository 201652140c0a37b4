// CPU per poll as the ports grow: 1, 8 and 32 ports in one vxhost, each
// against its own simulated SATEC RPT091 meter (Modbus form, frozen) on a
// pseudo-terminal, every port polling DATA with --interval 0.  Prints polls,
// polls per second and CPU microseconds per poll of vxhost for each count, and
// the ratio of 32 ports to 1 (goal <= 1.2).
//
//   vxbench_scale [cycles] [bin folder]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_process.h"

namespace {

namespace fs = std::filesystem;

using Meter = vxbench::Device;

struct Run {
    long polls = 0;
    double wall = 0;
    double cpu = 0;
};

Run runPorts(const fs::path& bin, int ports, int cycles) {
    std::vector<Meter> meters;
    for (int k = 0; k < ports; ++k) meters.push_back(vxbench::startFrozenMeter(bin));
    fs::path conf = fs::temp_directory_path() / ("vxbench-scale-" + std::to_string(getpid()) + ".conf");
    {
        std::ofstream out(conf);
        vxbench::writeMeterPorts(out, bin, meters);
    }
    int devNull = open("/dev/null", O_WRONLY);
    vxbench::Timed t = vxbench::runTimed({(bin / "vxhost").string(), "poll", conf.string(), "--count",
                                          std::to_string(cycles), "--interval", "0", "--json"},
                                         devNull);
    close(devNull);
    Run r;
    r.wall = t.wall;
    r.cpu = t.cpu;
    r.polls = static_cast<long>(ports) * cycles;
    vxbench::stopDevices(meters);
    fs::remove(conf);
    if (!t.succeeded()) std::fprintf(stderr, "vxbench_scale: vxhost failed\n");
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int cycles = argc > 1 ? std::atoi(argv[1]) : 2000;
    fs::path bin = argc > 2 ? fs::absolute(argv[2]) : fs::canonical("/proc/self/exe").parent_path();
    std::printf("%6s %8s %10s %14s\n", "ports", "polls", "polls/s", "CPU us / poll");
    double first = 0, last = 0;
    for (int ports : {1, 8, 32}) {
        Run r = runPorts(bin, ports, cycles);
        double perPoll = r.cpu * 1e6 / static_cast<double>(r.polls);
        std::printf("%6d %8ld %10.0f %14.1f\n", ports, r.polls, static_cast<double>(r.polls) / r.wall, perPoll);
        if (ports == 1) first = perPoll;
        last = perPoll;
    }
    std::printf("CPU per poll, 32 ports / 1 port: %.2f   (goal <= 1.2)\n", first > 0 ? last / first : 0.0);
    return 0;
}
