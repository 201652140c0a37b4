// The bodies of vxhost's commands, given their parsed arguments; cli.cpp
// defines the options.  Each returns the exit status; a UsageError or
// ConfigError means status 2.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "faces.h"
#include "write_request.h"

namespace vxhost {

inline constexpr int kExitFailed = 1;
inline constexpr int kExitError = 2;
// The output stream could not be written (a full disk, a reader that closed the pipe).
inline constexpr int kExitOutput = 3;

struct CommonArgs {
    bool json = false;
    bool trace = false;
    bool all = false;    // every value stored, not only the changes
    bool quiet = false;  // only the polls that failed
};

struct PollArgs {
    std::string config;
    std::vector<std::string> ports;
    bool once = false;
    long count = 0;
    long interval = 1000;
    FaceFlags faceFlags;  // the faces' flags (faces.h) as given; empty: not given
};

// The write's fields as written; write_request.h checks them.
struct WriteArgs {
    std::string config;
    std::string port;
    WriteTexts texts;
};

struct DemoArgs {
    std::string driver;
    std::string simArgs;
    bool net = false;  // the simulators on TCP: RFC 2217, or raw with `raw`
    bool raw = false;
    bool once = false;
    long count = 0;
    long interval = 1000;
    FaceFlags faceFlags;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

int cmdPoll(const PollArgs& a, const CommonArgs& c);
// `asUser`: also what that user (the service's) cannot open or listen on.
int cmdCheck(const std::string& file, const std::string& asUser = {});
int cmdDescribe(const std::string& file, const std::vector<std::string>& ports);
int cmdWrite(WriteOperation operation, const WriteArgs& a, const CommonArgs& c);
int cmdDemo(const DemoArgs& a, const CommonArgs& c);
// The demos' drivers, comma-separated.
std::string demoNames();

}  // namespace vxhost
