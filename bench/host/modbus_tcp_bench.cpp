// The Modbus TCP server beside a plain libmodbus server: vxhost polls a
// simulated SATEC RPT091 meter (Modbus form, frozen) at full speed (DATA, 53
// registers into WORD 0 .. 52, --interval 0) and serves it with
// --modbus-tcp; clients on this program's threads read those 53 holding
// registers of unit 1 as fast as they are answered.  Beside it, the same
// clients read a libmodbus server (modbus_receive / modbus_reply, one
// thread, poll() over its clients) that serves a static table of the same
// size.  Rounds take turns: vxhost polling alone, vxhost polling and
// serving, the static server; and, for the cores the clients take, vxhost
// polling without the face while the clients read the static server beside
// it.  Prints the medians: reads per second of both
// servers and their CPU per read (vxhost's: the CPU it spends beyond polling
// alone for as long), and polls per second with and without the load.
// Goals: at least 0.9 times the static server's reads/s, and polls/s under
// load at least 0.9 times polls/s without.
//
//   vxbench_modbus_tcp [rounds] [seconds] [clients] [bin folder]
//   vxbench_modbus_tcp --static-server PORT     (the static server itself)
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

constexpr int kRegisters = 53;
using vxbench::freePort;

bool answers(int port) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(ctx, 1);
    std::vector<std::uint16_t> regs(kRegisters);
    bool ok = modbus_connect(ctx) == 0 && modbus_read_registers(ctx, 0, kRegisters, regs.data()) == kRegisters;
    modbus_close(ctx);
    modbus_free(ctx);
    return ok;
}

bool waitAnswers(int port) {
    for (int i = 0; i < 200; ++i) {
        if (answers(port)) return true;
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

// CPU seconds (user + system) a running process has used.
double cpuOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i == 14 || i == 15) ticks += std::stod(f);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// `clients` connections reading the 53 registers for `seconds`; the reads answered.
long load(int port, int clients, double seconds) {
    std::atomic<long> reads {0}, failed {0};
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
            modbus_set_slave(ctx, 1);
            std::vector<std::uint16_t> regs(kRegisters);
            if (modbus_connect(ctx) == 0)
                while (std::chrono::steady_clock::now() < until)
                    (modbus_read_registers(ctx, 0, kRegisters, regs.data()) == kRegisters ? reads : failed)++;
            modbus_close(ctx);
            modbus_free(ctx);
        });
    for (auto& t : threads) t.join();
    if (failed) std::fprintf(stderr, "vxbench_modbus_tcp: %ld read(s) failed\n", failed.load());
    return reads;
}

// The plain libmodbus server of a static table of 53 registers.
int staticServer(int port) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_mapping_t* map = modbus_mapping_new(0, 0, kRegisters, 0);
    for (int k = 0; k < kRegisters; ++k) map->tab_registers[k] = static_cast<std::uint16_t>(k * 31 + 7);
    int server = modbus_tcp_listen(ctx, 16);
    if (server < 0) return 1;
    std::vector<pollfd> fds {{server, POLLIN, 0}};
    std::vector<std::uint8_t> query(MODBUS_TCP_MAX_ADU_LENGTH);
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        for (std::size_t i = fds.size(); i-- > 1;) {
            if (!fds[i].revents) continue;
            modbus_set_socket(ctx, fds[i].fd);
            int rc = modbus_receive(ctx, query.data());
            if (rc > 0) modbus_reply(ctx, query.data(), rc, map);
            else if (rc < 0) {
                close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (fds[0].revents & POLLIN) {
            int s = accept(server, nullptr, nullptr);
            if (s >= 0) fds.push_back({s, POLLIN, 0});
        }
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Round {
    double polls = 0;  // per second
    double reads = 0;  // per second
    double cpu = 0;    // seconds, of vxhost or the static server, over the round
};

pid_t startStatic(const fs::path& self, int port) {
    pid_t pid = vxbench::spawn({self.string(), "--static-server", std::to_string(port)}, -1);
    if (!waitAnswers(port)) std::fprintf(stderr, "vxbench_modbus_tcp: the static server does not answer\n");
    return pid;
}

void stop(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// vxhost polling for `seconds`: with `clients` reading it (serving), or without
// the face, alone or while as many clients read the static server beside it
// (the same load on the machine, for the cores it takes).
enum class Load { None, Beside, Served };
Round vxhostRound(const fs::path& bin, const fs::path& self, const fs::path& conf, double seconds, int clients,
                  Load loadKind) {
    int port = freePort();
    pid_t beside = loadKind == Load::Beside ? startStatic(self, port) : -1;
    if (loadKind == Load::None) clients = 0;
    fs::path err = fs::temp_directory_path() / ("vxbench-modbus-" + std::to_string(getpid()) + ".err");
    int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int nullFd = ::open("/dev/null", O_WRONLY);
    std::vector<std::string> args {(bin / "vxhost").string(), "poll", conf.string(), "--interval", "0", "--quiet"};
    if (loadKind == Load::Served) args.insert(args.end(), {"--modbus-tcp", "127.0.0.1:" + std::to_string(port)});
    pid_t pid = vxbench::spawn(args, nullFd, errFd);
    auto started = std::chrono::steady_clock::now();
    Round r;
    if (loadKind == Load::Served && !waitAnswers(port))
        std::fprintf(stderr, "vxbench_modbus_tcp: vxhost does not answer\n");
    else
        std::this_thread::sleep_for(300ms);
    double cpu0 = cpuOf(pid);
    auto t0 = std::chrono::steady_clock::now();
    if (clients > 0) r.reads = static_cast<double>(load(port, clients, seconds));
    else std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu = (cpuOf(pid) - cpu0) / wall;
    r.reads /= wall;
    // Polls/s over the whole run, from its summary.
    kill(pid, SIGINT);
    waitpid(pid, nullptr, 0);
    if (beside > 0) stop(beside);
    double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ::close(errFd);
    ::close(nullFd);
    std::ifstream in(err);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    fs::remove(err);
    std::smatch m;
    if (std::regex_search(text, m, std::regex("summary: (\\d+) poll\\(s\\), (\\d+) ok"))) r.polls = std::stod(m[2]) / total;
    return r;
}

Round staticRound(const fs::path& self, double seconds, int clients) {
    int port = freePort();
    pid_t pid = startStatic(self, port);
    Round r;
    double cpu0 = cpuOf(pid);
    auto t0 = std::chrono::steady_clock::now();
    r.reads = static_cast<double>(load(port, clients, seconds));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu = (cpuOf(pid) - cpu0) / wall;
    r.reads /= wall;
    stop(pid);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--static-server") return staticServer(std::atoi(argv[2]));
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    double seconds = argc > 2 ? std::atof(argv[2]) : 3;
    int clients = argc > 3 ? std::atoi(argv[3]) : 4;
    fs::path self = fs::canonical("/proc/self/exe");
    fs::path bin = argc > 4 ? fs::path(argv[4]) : self.parent_path();

    std::vector<vxbench::Device> meters {vxbench::startFrozenMeter(bin)};
    fs::path conf = fs::temp_directory_path() / ("vxbench-modbus-" + std::to_string(getpid()) + ".conf");
    {
        std::ofstream out(conf);
        vxbench::writeMeterPorts(out, bin, meters);
    }
    std::vector<double> alonePolls, besidePolls, loadPolls, vxReads, vxCpu, staticReads, staticCpu, aloneCpu;
    for (int r = 0; r < rounds; ++r) {
        Round alone = vxhostRound(bin, self, conf, seconds, clients, Load::None);
        Round beside = vxhostRound(bin, self, conf, seconds, clients, Load::Beside);
        Round served = vxhostRound(bin, self, conf, seconds, clients, Load::Served);
        Round plain = staticRound(self, seconds, clients);
        alonePolls.push_back(alone.polls);
        besidePolls.push_back(beside.polls);
        aloneCpu.push_back(alone.cpu);
        loadPolls.push_back(served.polls);
        vxReads.push_back(served.reads);
        vxCpu.push_back((served.cpu - alone.cpu) / std::max(served.reads, 1.0));
        staticReads.push_back(plain.reads);
        staticCpu.push_back(plain.cpu / std::max(plain.reads, 1.0));
        std::printf("round %d: polls/s %.0f alone, %.0f beside the static server's load, %.0f serving; reads/s %.0f "
                    "vxhost, %.0f static\n",
                    r + 1, alone.polls, beside.polls, served.polls, served.reads, plain.reads);
    }
    vxbench::stopDevices(meters);
    fs::remove(conf);
    double reads = median(vxReads), plain = median(staticReads);
    double polls = median(loadPolls), alone = median(alonePolls), besideMedian = median(besidePolls);
    std::printf("medians of %d round(s) of %.1f s, %d client(s) reading 53 holding registers:\n", rounds, seconds,
                clients);
    std::printf("  reads/s: vxhost %.0f, static libmodbus server %.0f: %.2fx (goal >= 0.9)\n", reads, plain,
                reads / plain);
    std::printf("  CPU per read: vxhost %.1f us beyond polling, static server %.1f us\n", median(vxCpu) * 1e6,
                median(staticCpu) * 1e6);
    std::printf("  polls/s: %.0f alone, %.0f serving: %.2fx (goal >= 0.9); vxhost CPU alone %.0f %%\n", alone, polls,
                polls / alone, median(aloneCpu) * 100);
    std::printf("  polls/s without the face while the same clients read the static server: %.0f; serving: %.2fx of it\n",
                besideMedian, polls / besideMedian);
    return 0;
}
