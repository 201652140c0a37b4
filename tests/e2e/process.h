// Running the programs under test: a command to its end with its output
// captured, or a simulator in the background.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vxhost::e2e {

struct Finished {
    int exitCode = -1;  // -1: killed (time-out or signal)
    std::string out;
    std::string err;
};

// Runs the program and waits for it, at most `timeout` (then it is killed).
// `interruptAfter`, when given, sends SIGINT after that time.
Finished run(const std::string& program, const std::vector<std::string>& args,
             std::chrono::milliseconds timeout = std::chrono::seconds(20),
             std::optional<std::chrono::milliseconds> interruptAfter = std::nullopt);

// A program running in the background whose first output line is read.
class Background {
public:
    Background(const std::string& program, const std::vector<std::string>& args);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    // The first line of its output (empty when none came within 5 s).
    const std::string& firstLine() const { return firstLine_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string firstLine_;
};

// A program running in the background with its output gathered in files, for
// a test that acts while it runs and waits on what it has written so far.
class Running {
public:
    Running(const std::string& program, const std::vector<std::string>& args, const std::string& outputPrefix);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    std::string out() const;
    std::string err() const;
    // Waits until the standard error holds `text` `count` times; false after `timeout`.
    bool waitForErr(const std::string& text, std::chrono::milliseconds timeout, int count = 1) const;
    // SIGINT, then waits for the end (SIGKILL after `timeout`); the exit code, -1 when killed.
    int interrupt(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the end (SIGKILL after `timeout`).
    int wait(std::chrono::milliseconds timeout);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string outPath_;
    std::string errPath_;
};

// How often `text` occurs in `in`.
int occurrences(const std::string& in, const std::string& text);

// vxhost's standard error without the run summary it ends a poll run with
// (the "vxhost: summary: ..." line and the per scan method lines after it).
std::string withoutSummary(const std::string& err);

// The value of an environment variable naming a program or file ("" if unset).
std::string fromEnvironment(const char* name);

}  // namespace vxhost::e2e
