// What resolving a port's points costs beside the poll that stored them.
//
// Part 1 (Google Benchmark): a port's 200 points taken from its buffers after
// a poll, each converted from its cell, scaled, given its quality and tested
// against its deadband (resolvePoint), the poll's values alternating between
// two sets so that half of the points change; one port, and 32 ports on 32
// threads at once (each its own buffers and points).
//
// Part 2: the CPU of a poll as bench/host/scale.cpp measures it: vxhost
// polling DATA (53 registers) of a frozen simulated SATEC meter per port, at
// 1 and 32 ports, --interval 0, CPU seconds of the process over the polls.
// The share of the first in the second is the figure: goal at most 10 %.
//
//   vxbench_points [cycles, default 2000] [bin folder] [rounds, default 3] [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_process.h"
#include "buffers.h"
#include "point_quality.h"

namespace {

namespace fs = std::filesystem;
using vxhost::PointDef;
using vxhost::PointState;
using vxhost::PointType;
using vxhost::ValueKind;

constexpr int kPoints = 200;
constexpr int kCells = 53;

// 200 points on the 53 WORD cells a DATA poll stores: a scaled float, the
// raw number and a signed reading of each cell, and 41 bits as bools.
std::vector<PointDef> portPoints() {
    std::vector<PointDef> points;
    for (int i = 0; i < kPoints; ++i) {
        PointDef p;
        p.name = "p" + std::to_string(i);
        p.buffer = ValueKind::Word;
        p.address = i % kCells;
        switch (i / kCells) {
            case 0:
                p.type = PointType::Float32;
                p.scale = 0.1;
                p.deadband = 0.5;
                break;
            case 1: p.type = PointType::Uint16; break;
            case 2:
                p.type = PointType::Int16;
                p.scale = 0.01;
                p.offset = -40;
                break;
            default:
                p.type = PointType::Bool;
                p.bit = i % 16;
                break;
        }
        points.push_back(p);
    }
    return points;
}

// The cells of a DATA poll; `step` apart from one poll to the next.
[[gnu::noinline]] void storePoll(vxhost::ValueBuffers& buffers, int step) {
    for (int a = 0; a < kCells; ++a) buffers.storeWord(a, static_cast<std::uint16_t>(2300 + a + (a % 2 ? step : 0)));
    buffers.takeChanges();
}

// The buffers after two polls: half of the cells apart in the second.
struct Port {
    vxhost::ValueBuffers polls[2] {vxhost::ValueBuffers(vxhost::defaultBufferSizes()),
                                   vxhost::ValueBuffers(vxhost::defaultBufferSizes())};
    std::vector<PointDef> points = portPoints();
    std::vector<PointState> states = std::vector<PointState>(kPoints);
    Port() {
        storePoll(polls[0], 0);
        storePoll(polls[1], 9);
    }
};

void resolvePorts(benchmark::State& state) {
    static std::vector<Port>* ports = nullptr;
    if (state.thread_index() == 0) ports = new std::vector<Port>(static_cast<std::size_t>(state.threads()));
    // The other threads start their loops once the first has made the ports.
    Port* port = nullptr;
    std::size_t changed = 0;
    int poll = 0;
    for (auto _ : state) {
        if (!port) port = &(*ports)[static_cast<std::size_t>(state.thread_index())];
        const vxhost::ValueBuffers& buffers = port->polls[poll ^= 1];
        const auto now = PointState::Clock::now();
        for (int i = 0; i < kPoints; ++i) {
            const PointDef& p = port->points[static_cast<std::size_t>(i)];
            std::optional<vxhost::Value> cell = buffers.peek(p.buffer, p.address);
            changed += vxhost::resolvePoint(p, port->states[static_cast<std::size_t>(i)], *cell, now);
        }
    }
    benchmark::DoNotOptimize(changed);
    state.SetItemsProcessed(state.iterations() * kPoints);
    if (state.thread_index() == 0) {
        delete ports;
        ports = nullptr;
    }
}
BENCHMARK(resolvePorts)->Name("Resolve200Points/ports:1")->Threads(1);
BENCHMARK(resolvePorts)->Name("Resolve200Points/ports:32")->Threads(32)->MeasureProcessCPUTime()->UseRealTime();

// Keeps the CPU time of each benchmark (per iteration: one port's 200 points).
class Keeping : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> cpuNs;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) cpuNs[r.run_name.function_name] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

// CPU microseconds of one poll with `ports` ports, as bench/host/scale.cpp runs them.
double pollCpuUs(const fs::path& bin, const std::vector<vxbench::Device>& meters, int ports, int cycles) {
    std::vector<vxbench::Device> used(meters.begin(), meters.begin() + ports);
    fs::path conf = fs::temp_directory_path() / ("vxbench-points-" + std::to_string(getpid()) + ".conf");
    {
        std::ofstream out(conf);
        vxbench::writeMeterPorts(out, bin, used);
    }
    vxbench::HostRun host = vxbench::runHost({(bin / "vxhost").string(), "poll", conf.string(), "--count",
                                              std::to_string(cycles), "--interval", "0", "--json"});
    fs::remove(conf);
    const long polls = static_cast<long>(ports) * cycles;
    vxbench::requireAllPollsOk("vxbench_points", host, polls);
    return host.timed.cpu * 1e6 / static_cast<double>(polls);
}

}  // namespace

int main(int argc, char** argv) {
    // Our own arguments first; the rest are Google Benchmark's.
    std::vector<char*> gbArgs {argv[0]};
    std::vector<std::string> own;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind("--", 0) == 0) gbArgs.push_back(argv[i]);
        else own.push_back(argv[i]);
    }
    const int cycles = own.size() > 0 ? std::atoi(own[0].c_str()) : 2000;
    const fs::path bin = own.size() > 1 ? fs::absolute(own[1]) : fs::canonical("/proc/self/exe").parent_path();
    const int rounds = own.size() > 2 ? std::max(1, std::atoi(own[2].c_str())) : 3;

    int gbArgc = static_cast<int>(gbArgs.size());
    benchmark::Initialize(&gbArgc, gbArgs.data());
    Keeping reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Per port and poll: an iteration is one port's 200 points, on any of the
    // threads (the process's CPU time over all the iterations of all of them).
    const double resolveUs[2] = {reporter.cpuNs["Resolve200Points/ports:1"] / 1000,
                                 reporter.cpuNs["Resolve200Points/ports:32"] / 1000};

    constexpr int kPorts[2] = {1, 32};
    std::vector<vxbench::Device> meters;
    for (int k = 0; k < kPorts[1]; ++k) meters.push_back(vxbench::startFrozenMeter(bin));
    std::vector<double> poll[2];
    for (int r = 0; r < rounds; ++r)
        for (int c = 0; c < 2; ++c) poll[c].push_back(pollCpuUs(bin, meters, kPorts[c], cycles));
    vxbench::stopDevices(meters);

    std::printf("\n%d cycles, %d rounds, medians of the polls\n", cycles, rounds);
    std::printf("%6s %22s %18s %8s\n", "ports", "resolve 200 points us", "CPU us / poll", "share");
    for (int c = 0; c < 2; ++c) {
        const double p = vxbench::median(poll[c]);
        std::printf("%6d %22.2f %18.1f %7.1f %%\n", kPorts[c], resolveUs[c], p, 100 * resolveUs[c] / p);
    }
    std::printf("goal: resolving adds at most 10 %% to the CPU per poll\n");
    return 0;
}
