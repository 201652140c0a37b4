// vxhost against a libmodbus master, in one run, on the same slave: a pty pair
// served by vxmodbus-slave, N reads of the same 53 holding registers by
// vxbench_modbus_master and by `vxhost poll --interval 0 --json` in turns, with
// satec_driver.so (Modbus form, DATA), the two taking turns at going first.
// Both readers' values are checked: the master checks every value it reads,
// vxhost's one-poll run of each round is compared with the slave's image and
// its long run must count every poll ok; a failed run ends the benchmark.
// Prints polls per second, CPU seconds per 1000 polls (user + system of the
// reader process), the medians of the rounds, and the two ratios with their
// spread; then what a run of one poll costs each reader (starting and ending)
// and the ratios without it.
//
//   vxbench_side_by_side [polls] [bin folder] [rounds, default 5]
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

using Measured = vxbench::Timed;

Measured measure(const std::vector<std::string>& args) {
    int devNull = open("/dev/null", O_WRONLY);
    Measured m = vxbench::runTimed(args, devNull);
    close(devNull);
    if (!m.succeeded()) {
        std::fprintf(stderr, "vxbench_side_by_side: the libmodbus master failed (status %d)\n", m.status);
        std::exit(1);
    }
    return m;
}

// vxhost's run of `polls` polls: every poll ok, and for a run of one poll its
// record holds the slave's registers 256 .. 308, register k = (k * 31 + 7) & FFFFh.
Measured measureHost(const std::vector<std::string>& args, long polls) {
    fs::path out = fs::temp_directory_path() / ("vxbench-side-by-side-" + std::to_string(getpid()) + ".out");
    vxbench::HostRun run = vxbench::runHost(args, polls == 1 ? out : fs::path());
    vxbench::requireAllPollsOk("vxbench_side_by_side", run, polls);
    if (polls == 1) {
        std::stringstream text;
        text << std::ifstream(out).rdbuf();
        fs::remove(out);
        for (int k = 0; k < 53; ++k) {
            std::string value = "{\"buffer\":\"WORD\",\"address\":" + std::to_string(k) +
                                ",\"value\":" + std::to_string(((256 + k) * 31 + 7) & 0xFFFF) + "}";
            if (text.str().find(value) != std::string::npos) continue;
            std::fprintf(stderr, "vxbench_side_by_side: vxhost did not store %s; its records:\n%s", value.c_str(),
                         text.str().c_str());
            std::exit(1);
        }
    }
    return run.timed;
}

}  // namespace

int main(int argc, char** argv) {
    int polls = argc > 1 ? std::atoi(argv[1]) : 5000;
    int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    fs::path bin = argc > 2 ? fs::absolute(argv[2]) : fs::canonical("/proc/self/exe").parent_path();
    fs::path plugin = (bin / ".." / "plugins" / "satec_driver.so").lexically_normal();

    vxbench::Device slaveDevice = vxbench::startDevice({(bin / "vxmodbus-slave").string(), "--registers", "0:1000"});
    pid_t slave = slaveDevice.pid;
    const std::string& pty = slaveDevice.pty;
    if (pty.empty()) {
        std::fprintf(stderr, "vxbench_side_by_side: vxmodbus-slave did not start\n");
        return 1;
    }
    fs::path conf = fs::temp_directory_path() / ("vxbench-side-by-side-" + std::to_string(getpid()) + ".conf");
    std::ofstream(conf) << "[port A]\nplugin = " << plugin.string() << "\nline = " << pty
                        << " 9600 8N1\nno = 1\nMAX_TIME_OUT_READ = 2\nMAX_TIME_OUT_WRITE = 2\n"
                        << "sScanProtocolOption = 1\nscanMethod = 0,0,Meter,1,0,DATA,0,0,0,53,0,0,0\n";

    // The machine's load drifts: the two readers take turns, round after
    // round, and each figure is the median of its rounds.
    std::vector<std::string> masterArgs {(bin / "vxbench_modbus_master").string(), pty, std::to_string(polls), "256",
                                         "53"};
    std::vector<std::string> hostArgs {(bin / "vxhost").string(), "poll", conf.string(), "--count",
                                       std::to_string(polls), "--interval", "0", "--json"};
    // Each round also runs both for one poll: what starting and ending costs
    // them, shown apart.
    std::vector<std::string> masterOnce = masterArgs, hostOnce = hostArgs;
    masterOnce[2] = "1";
    hostOnce[4] = "1";
    std::vector<Measured> masters, hosts, masterStarts, hostStarts;
    std::vector<double> rateRatios, cpuRatios;
    for (int r = 0; r < rounds; ++r) {
        auto master = [&] {
            masters.push_back(measure(masterArgs));
            masterStarts.push_back(measure(masterOnce));
        };
        auto host = [&] {
            hosts.push_back(measureHost(hostArgs, polls));
            hostStarts.push_back(measureHost(hostOnce, 1));
        };
        if (r % 2 == 0) {
            master();
            host();
        } else {
            host();
            master();
        }
        rateRatios.push_back(masters.back().wall / hosts.back().wall);
        cpuRatios.push_back(hosts.back().cpu / masters.back().cpu);
    }
    vxbench::stopDevice(slave);
    fs::remove(conf);

    auto median = [](const std::vector<double>& v) { return vxbench::median(v); };
    auto rates = [&](const std::vector<Measured>& ms) {
        std::vector<double> v;
        for (const Measured& m : ms) v.push_back(polls / m.wall);
        return median(v);
    };
    auto cpus = [&](const std::vector<Measured>& ms) {
        std::vector<double> v;
        for (const Measured& m : ms) v.push_back(m.cpu * 1000.0 / polls);
        return median(v);
    };
    std::printf("%d polls, %d rounds, medians\n", polls, rounds);
    std::printf("%-22s %10s %18s\n", "reader", "polls/s", "CPU s / 1000 polls");
    std::printf("%-22s %10.0f %18.4f\n", "libmodbus master", rates(masters), cpus(masters));
    std::printf("%-22s %10.0f %18.4f\n", "vxhost + satec_driver", rates(hosts), cpus(hosts));
    std::printf("ratio polls/s (vxhost / libmodbus): %.2f   (goal >= 1.0); round by round %s\n",
                rates(hosts) / rates(masters), vxbench::medianAndSpread(rateRatios).c_str());
    std::printf("ratio CPU per poll (vxhost / libmodbus): %.2f   (goal <= 1.0); round by round %s\n",
                cpus(hosts) / cpus(masters), vxbench::medianAndSpread(cpuRatios).c_str());
    auto medianOf = [&](const std::vector<Measured>& ms, double Measured::*field) {
        std::vector<double> v;
        for (const Measured& m : ms) v.push_back(m.*field);
        return median(v);
    };
    double masterStartCpu = medianOf(masterStarts, &Measured::cpu), hostStartCpu = medianOf(hostStarts, &Measured::cpu);
    double masterStartWall = medianOf(masterStarts, &Measured::wall);
    double hostStartWall = medianOf(hostStarts, &Measured::wall);
    std::printf("start-up and end (a run of one poll): libmodbus master %.1f ms CPU, %.1f ms wall; "
                "vxhost %.1f ms CPU, %.1f ms wall\n",
                masterStartCpu * 1e3, masterStartWall * 1e3, hostStartCpu * 1e3, hostStartWall * 1e3);
    if (polls > 1) {
        auto steady = [&](double total, double start) { return (total - start) / (polls - 1); };
        double masterCpu = steady(medianOf(masters, &Measured::cpu), masterStartCpu);
        double hostCpu = steady(medianOf(hosts, &Measured::cpu), hostStartCpu);
        double masterWall = steady(medianOf(masters, &Measured::wall), masterStartWall);
        double hostWall = steady(medianOf(hosts, &Measured::wall), hostStartWall);
        std::printf("without them: polls/s ratio %.2f, CPU per poll ratio %.2f (%.1f µs against %.1f µs)\n",
                    masterWall / hostWall, hostCpu / masterCpu, hostCpu * 1e6, masterCpu * 1e6);
    }
    return 0;
}
