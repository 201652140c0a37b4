// vxhost: a host runtime for the communication driver plug-ins.
#include <csignal>

#include "cli.h"

int main(int argc, char** argv) {
    // A reader that goes away (`vxhost ... | head`) ends the run through a
    // failed write, not through SIGPIPE, so the simulators and lines are
    // closed down properly.
    std::signal(SIGPIPE, SIG_IGN);
    return vxhost::runCli(argc, argv);
}
