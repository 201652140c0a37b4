// Starting the programs a benchmark measures: a child with its output sent
// where the benchmark wants it, and a device on a pseudo-terminal whose
// "PTY <path>" line tells where it serves.
#pragma once

#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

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

struct Device {
    pid_t pid = -1;
    std::string pty;  // empty when the program printed no "PTY <path>" line
};

// Starts a device program and reads the first line it prints.
inline Device startDevice(const std::vector<std::string>& args) {
    int fds[2];
    Device d;
    if (pipe(fds) != 0) return d;
    d.pid = spawn(args, fds[1]);
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    if (line.rfind("PTY ", 0) == 0) d.pty = line.substr(4);
    return d;
}

}  // namespace vxbench
