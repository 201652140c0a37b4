#include "json_stream.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace vxhost {

int jsonStreamFd() {
    static const int fd = [] {
        std::cout.flush();
        std::fflush(stdout);
        int original = ::dup(STDOUT_FILENO);
        if (original < 0) return STDOUT_FILENO;
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        return original;
    }();
    return fd;
}

}  // namespace vxhost
