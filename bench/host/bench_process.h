// Starting the programs a benchmark measures: a child with its output sent
// where the benchmark wants it, timed to its end, and a device on a
// pseudo-terminal whose "PTY <path>" line tells where it serves.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vxbench {

inline double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs args[0] with the arguments; its standard output (and error) go to the
// descriptors given, when they are not negative.
inline pid_t spawn(const std::vector<std::string>& args, int outFd, int errFd = -1) {
    pid_t pid = fork();
    if (pid == 0) {
        if (outFd >= 0) dup2(outFd, 1);
        if (errFd >= 0) dup2(errFd, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// A program run to its end: wall and CPU seconds (user + system), wait status.
struct Timed {
    double wall = 0;
    double cpu = 0;
    int status = -1;
    bool succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

inline Timed runTimed(const std::vector<std::string>& args, int outFd, int errFd = -1) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = spawn(args, outFd, errFd);
    Timed t;
    rusage usage {};
    wait4(pid, &t.status, 0, &usage);
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return t;
}

// Several programs run at once, to the end of the last: wall seconds of the
// whole, CPU seconds of them all; the status of the first that failed.
inline Timed runTimedTogether(const std::vector<std::vector<std::string>>& programs, int outFd, int errFd = -1) {
    auto t0 = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (const auto& args : programs) pids.push_back(spawn(args, outFd, errFd));
    Timed t;
    t.status = 0;
    for (pid_t pid : pids) {
        int status = -1;
        rusage usage {};
        wait4(pid, &status, 0, &usage);
        t.cpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) && t.status == 0) t.status = status;
    }
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return t;
}

// A program run to its end as runTimed does, with the most threads it ran at
// once looked at every 10 ms, and its peak resident memory.
struct Sampled : Timed {
    int threads = 0;
    long maxRssKib = 0;
};

inline int threadsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return 0;
}

inline Sampled runSampled(const std::vector<std::string>& args, int outFd, int errFd = -1) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = spawn(args, outFd, errFd);
    Sampled t;
    rusage usage {};
    while (wait4(pid, &t.status, WNOHANG, &usage) == 0) {
        t.threads = std::max(t.threads, threadsOf(pid));
        usleep(10'000);
    }
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    t.maxRssKib = usage.ru_maxrss;
    return t;
}

// A vxhost poll run timed to its end, its records to `out` (/dev/null when
// empty); its standard error is kept for the summary.
struct HostRun {
    Timed timed;
    std::string err;
};

inline HostRun runHost(const std::vector<std::string>& args, const std::filesystem::path& out = {}) {
    static int serial = 0;
    std::filesystem::path errPath =
        std::filesystem::temp_directory_path() / ("vxbench-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + ".err");
    int outFd = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    HostRun r {runTimed(args, outFd, errFd), {}};
    close(outFd);
    close(errFd);
    std::stringstream text;
    text << std::ifstream(errPath).rdbuf();
    r.err = text.str();
    std::filesystem::remove(errPath);
    return r;
}

// A benchmark figure of a failed run would be a wrong figure: a run that did not
// end well, or whose summary does not count every poll ok, ends the benchmark.
inline void requireAllPollsOk(const char* bench, const HostRun& run, long polls) {
    std::smatch m;
    bool counted = std::regex_search(run.err, m, std::regex(R"(summary: (\d+) poll\(s\), (\d+) ok, 0 failed)")) &&
                   std::stol(m[1]) == polls && std::stol(m[2]) == polls;
    if (run.timed.succeeded() && counted) return;
    std::fprintf(stderr, "%s: a vxhost run failed (status %d, %ld polls wanted); its output:\n%s", bench,
                 run.timed.status, polls, run.err.c_str());
    std::exit(1);
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// "median 1.23 (0.98 .. 1.40 over 5 rounds)": the middle of the figures and their spread.
inline std::string medianAndSpread(const std::vector<double>& v) {
    char text[96];
    std::snprintf(text, sizeof text, "%.2f (%.2f .. %.2f over %zu rounds)", median(v),
                  *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), v.size());
    return text;
}

// A loopback TCP port that is free now (bound and let go).
inline int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// A connection to a loopback TCP port; -1 when nothing accepts there.
inline int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct Device {
    pid_t pid = -1;
    std::string pty;  // empty when the program printed no "PTY <path>" line
    std::string address;  // "TCP <address>" or "RFC2217 <address>": the address
};

// Starts a device program and reads the first line it prints.
inline void stopRunningDevices();

// The devices running now: a benchmark that ends early (std::exit on a failed
// run) stops them on its way out.
inline std::vector<pid_t>& runningDevices() {
    static std::vector<pid_t> pids;
    static const bool stopAtExit = std::atexit(stopRunningDevices) == 0;
    (void)stopAtExit;
    return pids;
}

inline void stopDevice(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    auto& running = runningDevices();
    running.erase(std::remove(running.begin(), running.end(), pid), running.end());
}

inline void stopRunningDevices() {
    while (!runningDevices().empty()) stopDevice(runningDevices().back());
}

inline Device startDevice(const std::vector<std::string>& args) {
    int fds[2];
    Device d;
    if (pipe(fds) != 0) return d;
    d.pid = spawn(args, fds[1]);
    if (d.pid > 0) runningDevices().push_back(d.pid);
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    if (line.rfind("PTY ", 0) == 0) d.pty = line.substr(4);
    if (auto blank = line.find(' '); blank != std::string::npos && line.rfind("PTY ", 0) != 0) d.address = line.substr(blank + 1);
    return d;
}

// A simulated SATEC meter (Modbus form, frozen values) on a pseudo-terminal,
// or with `serve` {"--tcp", "0"} on a TCP port of loopback.
inline Device startFrozenMeter(const std::filesystem::path& bin, const std::vector<std::string>& serve = {"--pty"}) {
    std::vector<std::string> args {(bin / "vxsim").string(), "satec", "--form", "modbus", "--frozen"};
    args.insert(args.end(), serve.begin(), serve.end());
    return startDevice(args);
}

// The line of a port to a meter: its pty, or tcp:// its address.
inline std::string meterLine(const Device& meter) {
    return meter.pty.empty() ? "tcp://" + meter.address : meter.pty + " 9600 8N1";
}

// One port per meter, P0, P1, ..., each polling DATA (53 registers) with
// satec_driver.so in its Modbus form.
inline void writeMeterPorts(std::ostream& out, const std::filesystem::path& bin, const std::vector<Device>& meters) {
    std::filesystem::path plugin = (bin / ".." / "plugins" / "satec_driver.so").lexically_normal();
    for (std::size_t k = 0; k < meters.size(); ++k)
        out << "[port P" << k << "]\nplugin = " << plugin.string() << "\nline = " << meterLine(meters[k])
            << "\nno = " << k + 1 << "\nMAX_TIME_OUT_READ = 2\nsScanProtocolOption = 1\n"
            << "scanMethod = 0,0,Meter,1,0,DATA,0,0,0,53,0,0,0\n";
}

inline void stopDevices(std::vector<Device>& devices) {
    for (Device& d : devices) stopDevice(d.pid);
    devices.clear();
}

}  // namespace vxbench
