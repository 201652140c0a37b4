// Idle CPU cost of a blocked write: vxhost sends a SATEC RPT091 word write on a
// pseudo-terminal where nothing answers, so the plug-in polls the line for the
// whole write time-out.  Prints the CPU time the host process used against the
// wall time it took; a host that waits on the line with poll() stays far below
// one core.
//
//   blocked_write_cpu <vxhost> <satec_driver.so> [timeout seconds, default 2] [runs, default 3]
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Sample {
    double wallSeconds;
    double cpuSeconds;
    int exitStatus;
};

Sample RunOnce(const std::string& vxhost, const std::filesystem::path& config) {
    auto start = std::chrono::steady_clock::now();
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        execl(vxhost.c_str(), vxhost.c_str(), "write-word", config.c_str(), "--station", "1", "--address", "0",
              "--value", "5", "--kind", "DIRECT", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return {wall, cpu, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s <vxhost> <satec_driver.so> [timeout seconds] [runs]\n", argv[0]);
        return 2;
    }
    std::string vxhost = argv[1];
    std::string plugin = std::filesystem::absolute(argv[2]).string();
    int timeout = argc > 3 ? atoi(argv[3]) : 2;
    int runs = argc > 4 ? atoi(argv[4]) : 3;

    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        perror("openpty");
        return 1;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // The slave stays open here so the line never reads as hung up; nothing is ever answered.
    auto dir = std::filesystem::temp_directory_path() / ("vxbench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto config = dir / "blocked.conf";
    std::ofstream(config) << "[port A]\nplugin = " << plugin << "\nline = " << name
                          << " 9600 8N1\nno = 1\nMAX_TIME_OUT_WRITE = " << timeout
                          << "\nsScanProtocolOption = 1\n";

    printf("blocked write, time-out %d s, %d runs\n", timeout, runs);
    double worst = 0;
    for (int k = 0; k < runs; ++k) {
        Sample s = RunOnce(vxhost, config);
        double share = s.wallSeconds > 0 ? 100.0 * s.cpuSeconds / s.wallSeconds : 0;
        if (share > worst) worst = share;
        printf("run %d: wall %.3f s, cpu %.3f s (%.1f%% of one core), exit %d\n", k + 1, s.wallSeconds, s.cpuSeconds,
               share, s.exitStatus);
        // Drain what the write sent so the next run starts on an empty line.
        char buf[512];
        while (read(master, buf, sizeof buf) > 0) {
        }
    }
    printf("worst: %.1f%% of one core\n", worst);
    std::filesystem::remove_all(dir);
    close(slave);
    close(master);
    return 0;
}
