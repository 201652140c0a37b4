// A child process whose standard output the host reads line by line; it is
// stopped (SIGTERM, then SIGKILL) and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vxhost {

class ChildProcess {
public:
    // Starts the program; throws std::runtime_error when it cannot be started.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of its output (without the newline), or nullopt when none
    // came within the timeout or the output ended.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    pid_t pid() const { return pid_; }
    // Stops it now; the exit status as waitpid() gives it.
    int stop();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    bool reaped_ = false;
    int status_ = 0;
};

}  // namespace vxhost
