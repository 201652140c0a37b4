// CPU cost of a write that waits for an answer that never comes.
//
// The plug-in polls the read callback without pause while it waits; the host's
// callback waits up to 1 ms for input before it answers "nothing", so the wait
// should cost a small fraction of one core.  Runs satec_driver.so (Modbus form,
// a RELAY word write, MAX_TIME_OUT_WRITE seconds) against a pseudo-terminal on
// which nobody answers, and prints wall time, CPU time and the share of a core.
//
// Without a time-out given it measures 2 s and 10 s.  Wake-ups are the
// process's voluntary context switches per second.
//
//   vxhost_blocked_write_bench [plug-in] [seconds]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "config.h"
#include "output.h"
#include "pty_pair.h"
#include "session.h"

namespace {

double cpuSeconds() {
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

long wakeUps() {
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
}

int measure(const std::string& plugin, int seconds) {
    // A pty whose device side stays silent (its master is held, never read).
    vxsim::PtyPair pty = vxsim::PtyPair::open({.nonBlocking = false, .holdSlave = false});
    std::string text = "[port bench]\nplugin = " + plugin + "\nline = " + pty.path() +
                       " 9600 8N1\nno = 1\nsScanProtocolOption = 1\nMAX_TIME_OUT_WRITE = " + std::to_string(seconds) + "\n";
    vxhost::HostConfig config = vxhost::parseConfig(text, "bench");
    vxhost::resolvePlugins(config, "/");
    std::ostringstream quiet;
    vxhost::Output output(quiet, std::cerr, vxhost::OutputMode::Text, false);
    vxhost::Session session(config, output);
    if (!session.openLines(true)) return 2;
    session.start();

    double cpu0 = cpuSeconds();
    long wake0 = wakeUps();
    auto t0 = std::chrono::steady_clock::now();
    vxhost::WriteRequest request;
    request.operation = vxhost::WriteOperation::Word;
    request.station = 1;
    request.value = 1.0;
    request.kind = "RELAY";
    vxhost::WriteReport w = session.ports()[0]->write(request);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = cpuSeconds() - cpu0;
    long wakes = wakeUps() - wake0;
    std::printf("blocked write, time-out %2d s: result %d, wall %.3f s, CPU %.3f s (%.2f %% of one core), %.0f wake-ups/s\n",
                seconds, w.result, wall, cpu, wall > 0 ? 100.0 * cpu / wall : 0.0, wall > 0 ? wakes / wall : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A plug-in path given relative to the working folder is meant from there.
    std::string plugin = std::filesystem::absolute(argc > 1 ? argv[1] : VXHOST_BENCH_PLUGIN).string();
    if (argc > 2) return measure(plugin, std::atoi(argv[2]));
    for (int seconds : {2, 10})
        if (int r = measure(plugin, seconds); r != 0) return r;
    return 0;
}
