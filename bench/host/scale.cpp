// CPU per poll as the ports grow: 1, 8 and 32 ports in one vxhost, each
// against its own simulated SATEC RPT091 meter (Modbus form, frozen) on a
// pseudo-terminal, every port polling DATA with --interval 0.  The three
// counts take turns for the given number of rounds (the machine's load
// drifts), vxhost's runs and the masters' taking turns at going first; a
// failed run ends the benchmark.  Prints polls, the medians of polls per
// second and of CPU microseconds per poll of vxhost for each count, and the
// ratio of 32 ports to 1 (goal <= 1.2), its median and spread over the rounds.  For comparison, in the same rounds, the libmodbus
// master (no state shared between its runs at all) as 1 and as 32 processes
// at once, each against its own vxmodbus-slave: what 32 readers at once cost
// on this machine whoever they are.
//
//   vxbench_scale [cycles, default 2000] [bin folder] [rounds, default 5]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// One run of vxhost polling the first `ports` meters.
Run runPorts(const fs::path& bin, const std::vector<Meter>& all, int ports, int cycles) {
    std::vector<Meter> meters(all.begin(), all.begin() + ports);
    fs::path conf = fs::temp_directory_path() / ("vxbench-scale-" + std::to_string(getpid()) + ".conf");
    {
        std::ofstream out(conf);
        vxbench::writeMeterPorts(out, bin, meters);
    }
    vxbench::HostRun host = vxbench::runHost({(bin / "vxhost").string(), "poll", conf.string(), "--count",
                                              std::to_string(cycles), "--interval", "0", "--json"});
    fs::remove(conf);
    Run r;
    r.wall = host.timed.wall;
    r.cpu = host.timed.cpu;
    r.polls = static_cast<long>(ports) * cycles;
    vxbench::requireAllPollsOk("vxbench_scale", host, r.polls);
    return r;
}

// `count` libmodbus masters at once, each reading the 53 registers `cycles`
// times from its own slave.
Run runMasters(const fs::path& bin, const std::vector<vxbench::Device>& slaves, int count, int cycles) {
    std::vector<std::vector<std::string>> programs;
    for (int k = 0; k < count; ++k)
        programs.push_back({(bin / "vxbench_modbus_master").string(), slaves[static_cast<std::size_t>(k)].pty,
                            std::to_string(cycles), "256", "53"});
    int devNull = open("/dev/null", O_WRONLY);
    vxbench::Timed t = vxbench::runTimedTogether(programs, devNull, devNull);
    close(devNull);
    if (!t.succeeded()) {
        std::fprintf(stderr, "vxbench_scale: a libmodbus master failed (status %d)\n", t.status);
        std::exit(1);
    }
    return Run {static_cast<long>(count) * cycles, t.wall, t.cpu};
}

}  // namespace

int main(int argc, char** argv) {
    int cycles = argc > 1 ? std::atoi(argv[1]) : 2000;
    fs::path bin = argc > 2 ? fs::absolute(argv[2]) : fs::canonical("/proc/self/exe").parent_path();
    int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    constexpr int kCounts[] = {1, 8, 32};
    std::vector<Meter> meters, slaves;
    for (int k = 0; k < kCounts[2]; ++k) {
        meters.push_back(vxbench::startFrozenMeter(bin));
        slaves.push_back(vxbench::startDevice({(bin / "vxmodbus-slave").string(), "--registers", "0:1000"}));
    }
    std::vector<double> rates[3], perPoll[3], masterPerPoll[2], ratios, masterRatios;
    auto hostRuns = [&] {
        for (int c = 0; c < 3; ++c) {
            Run run = runPorts(bin, meters, kCounts[c], cycles);
            rates[c].push_back(static_cast<double>(run.polls) / run.wall);
            perPoll[c].push_back(run.cpu * 1e6 / static_cast<double>(run.polls));
        }
        ratios.push_back(perPoll[2].back() / perPoll[0].back());
    };
    auto masterRuns = [&] {
        for (int c = 0; c < 2; ++c) {
            Run run = runMasters(bin, slaves, c == 0 ? 1 : kCounts[2], cycles);
            masterPerPoll[c].push_back(run.cpu * 1e6 / static_cast<double>(run.polls));
        }
        masterRatios.push_back(masterPerPoll[1].back() / masterPerPoll[0].back());
    };
    // The readers take turns at going first, round after round.
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            hostRuns();
            masterRuns();
        } else {
            masterRuns();
            hostRuns();
        }
    }
    vxbench::stopDevices(meters);
    vxbench::stopDevices(slaves);
    std::printf("%d cycles, %d rounds, medians\n", cycles, rounds);
    std::printf("%6s %8s %10s %14s\n", "ports", "polls", "polls/s", "CPU us / poll");
    for (int c = 0; c < 3; ++c)
        std::printf("%6d %8ld %10.0f %14.1f\n", kCounts[c], static_cast<long>(kCounts[c]) * cycles,
                    vxbench::median(rates[c]), vxbench::median(perPoll[c]));
    std::printf("CPU per poll, 32 ports / 1 port: %s   (goal <= 1.2)\n", vxbench::medianAndSpread(ratios).c_str());
    std::printf("libmodbus master for comparison: 1 process %.1f us / poll, 32 at once %.1f us / poll, ratio %s\n",
                vxbench::median(masterPerPoll[0]), vxbench::median(masterPerPoll[1]),
                vxbench::medianAndSpread(masterRatios).c_str());
    return 0;
}
