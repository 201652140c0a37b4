// What browsers on the web view cost the polls: one vxhost polling two
// simulated SATEC RPT091 meters (Modbus form, frozen) on pseudo-terminals at
// full speed (--interval 0, DATA of 53 registers, --json into a pipe whose
// records this program counts), with --http, and 0, 1, 8 and 32
// clients reading /api/events as fast as it comes.  The client counts are
// taken in turns over the rounds, so that a change in the machine's load
// falls on all of them alike.  Prints, per client count, polls per second and
// vxhost's CPU microseconds per poll (the medians over the rounds) and their
// ratio to the figures with no client (goal with 32 clients: CPU per poll at
// most 1.2 times, polls per second at least 0.8 times), and the part of the
// CPU that the web view's own thread ("vxhost-web") took, which is what the
// clients add and varies less with the machine's load than the whole.
//
//   vxbench_web [seconds per run] [rounds] [bin folder]
#include <fcntl.h>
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
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// CPU seconds so far (user + system) of a process or a thread, from its stat file in /proc.
double cpuSeconds(const std::string& statFile) {
    std::ifstream in(statFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = text.rfind(')');
    if (at == std::string::npos) return 0;
    // Fields after the command: state is field 3; utime and stime are 14 and 15.
    std::vector<std::string> fields;
    std::size_t pos = at + 2;
    while (pos < text.size() && fields.size() < 13) {
        std::size_t end = text.find(' ', pos);
        fields.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    if (fields.size() < 13) return 0;
    return static_cast<double>(std::stoll(fields[11]) + std::stoll(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpuSeconds(pid_t pid) { return cpuSeconds("/proc/" + std::to_string(pid) + "/stat"); }

// The stat file of the web view's thread ("vxhost-web"); empty when there is none.
std::string webThreadStat(pid_t pid) {
    fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "vxhost-web") return (task.path() / "stat").string();
    }
    return {};
}

struct Figures {
    double pollsPerSecond = 0;
    double cpuPerPoll = 0;  // microseconds
    double webPerPoll = 0;  // of them on the web view's thread
    double bytesPerClient = 0;  // per second
};

Figures run(const fs::path& bin, int clients, double seconds) {
    std::vector<vxbench::Device> meters;
    for (int k = 0; k < 2; ++k) meters.push_back(vxbench::startFrozenMeter(bin));
    fs::path conf = fs::temp_directory_path() / ("vxbench-web-" + std::to_string(getpid()) + ".conf");
    {
        std::ofstream out(conf);
        vxbench::writeMeterPorts(out, bin, meters);
    }
    int port = vxbench::freePort();
    int records[2];
    if (pipe(records) != 0) return {};
    int devNull = open("/dev/null", O_WRONLY);
    pid_t host = vxbench::spawn({(bin / "vxhost").string(), "poll", conf.string(), "--interval", "0", "--json", "--http",
                                 "127.0.0.1:" + std::to_string(port)},
                                records[1], devNull);
    close(records[1]);
    close(devNull);
    // The records are counted as they come (one line each).
    std::atomic<long> lines {0};
    std::thread counter([&] {
        char buf[65536];
        for (ssize_t n; (n = read(records[0], buf, sizeof buf)) > 0;)
            lines += std::count(buf, buf + n, '\n');
    });
    int probe = -1;
    for (int i = 0; i < 500 && (probe = vxbench::connectLoopback(port)) < 0; ++i) std::this_thread::sleep_for(10ms);
    if (probe >= 0) close(probe);

    // The clients: each asks for the stream and reads whatever comes.
    std::vector<int> fds;
    const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    for (int k = 0; k < clients; ++k) {
        int fd = vxbench::connectLoopback(port);
        if (fd < 0 || write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            std::fprintf(stderr, "vxbench_web: a client could not connect\n");
            continue;
        }
        fds.push_back(fd);
    }
    std::atomic<bool> reading {true};
    std::atomic<long long> received {0};
    std::thread reader([&] {
        std::vector<pollfd> p;
        for (int fd : fds) p.push_back({fd, POLLIN, 0});
        char buf[65536];
        while (reading && !p.empty()) {
            if (::poll(p.data(), p.size(), 50) <= 0) continue;
            for (pollfd& x : p)
                if (x.revents) {
                    ssize_t n = read(x.fd, buf, sizeof buf);
                    if (n > 0) received += n;
                }
        }
    });
    std::this_thread::sleep_for(1s);  // the streams open, the lines settle
    std::string web = webThreadStat(host);
    double web0 = web.empty() ? 0 : cpuSeconds(web);
    double cpu0 = cpuSeconds(host);
    long lines0 = lines;
    long long bytes0 = received;
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double cpu1 = cpuSeconds(host);
    double web1 = web.empty() ? 0 : cpuSeconds(web);
    long lines1 = lines;
    long long bytes1 = received;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    kill(host, SIGINT);
    waitpid(host, nullptr, 0);
    reading = false;
    reader.join();
    counter.join();
    close(records[0]);
    for (int fd : fds) close(fd);
    vxbench::stopDevices(meters);
    fs::remove(conf);

    Figures f;
    double polls = static_cast<double>(lines1 - lines0);
    f.pollsPerSecond = polls / wall;
    f.cpuPerPoll = polls > 0 ? (cpu1 - cpu0) * 1e6 / polls : 0;
    f.webPerPoll = polls > 0 ? (web1 - web0) * 1e6 / polls : 0;
    f.bytesPerClient = clients ? static_cast<double>(bytes1 - bytes0) / wall / clients : 0;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 5;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    fs::path bin = argc > 3 ? fs::absolute(argv[3]) : fs::canonical("/proc/self/exe").parent_path();
    const int counts[] {0, 1, 8, 32};
    std::map<int, std::vector<Figures>> all;
    for (int r = 0; r < rounds; ++r)
        for (int clients : counts) {
            Figures f = run(bin, clients, seconds);
            std::fprintf(stderr, "round %d, %2d clients: %8.0f polls/s %7.1f us/poll, %5.2f on the web thread\n", r + 1, clients,
                         f.pollsPerSecond, f.cpuPerPoll, f.webPerPoll);
            all[clients].push_back(f);
        }
    auto pick = [&](int clients, double Figures::*field) {
        std::vector<double> v;
        for (const Figures& f : all[clients]) v.push_back(f.*field);
        return vxbench::median(v);
    };
    double basePolls = pick(0, &Figures::pollsPerSecond);
    double baseCpu = pick(0, &Figures::cpuPerPoll);
    std::printf("%7s | %10s %10s %10s | %8s %8s | %12s\n", "clients", "polls/s", "CPU us/pl", "web us/pl", "x polls", "x CPU",
                "KB/s/client");
    for (int clients : counts) {
        double polls = pick(clients, &Figures::pollsPerSecond);
        double cpu = pick(clients, &Figures::cpuPerPoll);
        std::printf("%7d | %10.0f %10.1f %10.2f | %8.2f %8.2f | %12.1f\n", clients, polls, cpu, pick(clients, &Figures::webPerPoll),
                    polls / basePolls, cpu / baseCpu, pick(clients, &Figures::bytesPerClient) / 1024);
    }
    std::printf("goal with 32 clients: CPU per poll at most 1.20 x, polls/s at least 0.80 x (medians of %d rounds of %.0f s)\n",
                rounds, seconds);
    return 0;
}
