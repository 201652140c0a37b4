// `vxhost check` on files of 1 000 to 5 000 ports (the file limit of 1 MiB holds about 5 500): wall and CPU seconds, and
// the time per port, which stays flat when the check is linear in the ports.
//   vxbench_check [rounds]        (the best of the rounds, default 3)
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_process.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    fs::path dir = fs::temp_directory_path() / ("vxbench-check-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    int devNull = ::open("/dev/null", O_WRONLY);
    std::printf("%8s %10s %10s %14s\n", "ports", "wall s", "cpu s", "us per port");
    for (int ports : {1000, 2000, 3000, 4000, 5000}) {
        fs::path conf = dir / ("ports-" + std::to_string(ports) + ".conf");
        {
            std::ofstream out(conf);
            for (int i = 0; i < ports; ++i)
                out << "[port P" << i << "]\nplugin = " << VXBENCH_PLUGIN << "\nline = /dev/vxbench-none-" << i
                    << " 9600 8N1\nno = " << (i + 1) << "\nMAX_TIME_OUT_READ = 2\n"
                    << "scanMethod = 0,0,Meter,1,0,DATA,0,0,0,10,0,0,0\n";
        }
        vxbench::Timed best;
        best.wall = 1e9;
        for (int r = 0; r < rounds; ++r) {
            vxbench::Timed t = vxbench::runTimed({VXBENCH_VXHOST, "check", conf.string()}, devNull, devNull);
            if (!t.succeeded()) {
                std::fprintf(stderr, "vxhost check failed on %d ports\n", ports);
                return 1;
            }
            if (t.wall < best.wall) best = t;
        }
        std::printf("%8d %10.3f %10.3f %14.1f\n", ports, best.wall, best.cpu, best.wall * 1e6 / ports);
    }
    fs::remove_all(dir);
    return 0;
}
