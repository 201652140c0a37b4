// CPU per poll over TCP as the ports grow: 1, 32 and 256 ports in one vxhost,
// each against its own simulated SATEC RPT091 meter (Modbus form, frozen)
// serving raw TCP on loopback (`vxsim --tcp 0`), every port polling DATA with
// --interval 0; beside them 1 port against the same meter on a pty, the
// figure a TCP line is measured against.  The four runs take turns for the
// given number of rounds (the machine's load drifts).  Prints, as medians,
// polls per second and vxhost's CPU microseconds per poll, the threads it ran
// and its peak memory, memory per port above the 1-port run, and the goals:
// 256 ports at most 1.3 times the CPU per poll of 1 port, and 1 port on TCP at
// most 1.2 times 1 port on a pty.
//
//   vxbench_scale_tcp [cycles, default 2000] [bin folder] [rounds, default 5]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_process.h"

namespace {

namespace fs = std::filesystem;

struct Run {
    double rate = 0;     // polls per second
    double perPoll = 0;  // CPU microseconds per poll
    int threads = 0;
    double rssMib = 0;
};

Run runPorts(const fs::path& bin, const std::vector<vxbench::Device>& meters, int cycles) {
    fs::path conf = fs::temp_directory_path() / ("vxbench-scale-tcp-" + std::to_string(getpid()) + ".conf");
    {
        std::ofstream out(conf);
        vxbench::writeMeterPorts(out, bin, meters);
    }
    int devNull = open("/dev/null", O_WRONLY);
    vxbench::Sampled t = vxbench::runSampled(
        {(bin / "vxhost").string(), "poll", conf.string(), "--count", std::to_string(cycles), "--interval", "0", "--json"},
        devNull, devNull);
    close(devNull);
    fs::remove(conf);
    if (!t.succeeded()) std::fprintf(stderr, "vxbench_scale_tcp: vxhost failed with %zu ports\n", meters.size());
    double polls = static_cast<double>(meters.size()) * cycles;
    return Run {polls / t.wall, t.cpu * 1e6 / polls, t.threads, static_cast<double>(t.maxRssKib) / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
    int cycles = argc > 1 ? std::atoi(argv[1]) : 2000;
    fs::path bin = argc > 2 ? fs::absolute(argv[2]) : fs::canonical("/proc/self/exe").parent_path();
    int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    // A descriptor per port and per simulator's pipe: room for them.
    rlimit files {};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
    setrlimit(RLIMIT_NOFILE, &files);

    struct Case {
        const char* name;
        int ports;
        bool tcp;
    };
    const Case cases[] = {{"pty", 1, false}, {"tcp", 1, true}, {"tcp", 32, true}, {"tcp", 256, true}};
    std::vector<vxbench::Device> tcpMeters, ptyMeters;
    for (int k = 0; k < 256; ++k) tcpMeters.push_back(vxbench::startFrozenMeter(bin, {"--tcp", "0"}));
    ptyMeters.push_back(vxbench::startFrozenMeter(bin));
    for (const vxbench::Device& d : tcpMeters)
        if (d.address.empty()) {
            std::fprintf(stderr, "vxbench_scale_tcp: a simulator did not say where it serves\n");
            return 1;
        }

    constexpr std::size_t kCases = std::size(cases);
    std::vector<double> rate[kCases], perPoll[kCases], threads[kCases], rss[kCases];
    for (int r = 0; r < rounds; ++r)
        for (std::size_t c = 0; c < kCases; ++c) {
            const auto& from = cases[c].tcp ? tcpMeters : ptyMeters;
            std::vector<vxbench::Device> meters(from.begin(), from.begin() + cases[c].ports);
            Run run = runPorts(bin, meters, cycles);
            rate[c].push_back(run.rate);
            perPoll[c].push_back(run.perPoll);
            threads[c].push_back(run.threads);
            rss[c].push_back(run.rssMib);
        }
    vxbench::stopDevices(tcpMeters);
    vxbench::stopDevices(ptyMeters);

    std::printf("%d cycles, %d rounds, medians\n", cycles, rounds);
    std::printf("%5s %6s %10s %14s %8s %10s\n", "line", "ports", "polls/s", "CPU us / poll", "threads", "peak MiB");
    for (std::size_t c = 0; c < kCases; ++c)
        std::printf("%5s %6d %10.0f %14.1f %8.0f %10.1f\n", cases[c].name, cases[c].ports, vxbench::median(rate[c]),
                    vxbench::median(perPoll[c]), vxbench::median(threads[c]), vxbench::median(rss[c]));
    const double pty1 = vxbench::median(perPoll[0]), tcp1 = vxbench::median(perPoll[1]), tcp256 = vxbench::median(perPoll[3]);
    std::printf("memory per port (256 ports over 1): %.0f KiB; threads per port: %.2f\n",
                (vxbench::median(rss[3]) - vxbench::median(rss[1])) * 1024.0 / 255.0, (vxbench::median(threads[3]) - vxbench::median(threads[1])) / 255.0);
    std::printf("CPU per poll, 256 ports / 1 port on TCP: %.2f   (goal <= 1.3)\n", tcp1 > 0 ? tcp256 / tcp1 : 0.0);
    std::printf("CPU per poll, 1 port on TCP / on a pty: %.2f   (goal <= 1.2)\n", pty1 > 0 ? tcp1 / pty1 : 0.0);
    return 0;
}
