// What one poll, one cycle or one write produced, as handed to the output.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "buffers.h"

namespace vxhost {

using Clock = std::chrono::system_clock;

struct PollReport {
    std::string port;     // port name
    int portNumber = 0;   // the "no" key
    long cycle = 0;       // 1, 2, ...
    int method = 0;       // scan-method index
    std::string stationName;
    unsigned station = 0;
    std::string dataType;
    int result = 0;       // result code of ProtocolRead
    std::string error;    // error text after 2006 / 2007
    std::vector<ValueChange> changes;
    std::uint64_t refused = 0;  // stores refused during this poll
    Clock::time_point time {};
};

struct CycleReport {
    std::string port;
    int portNumber = 0;
    std::string driverTitle;
    std::string device;
    long cycle = 0;
    Clock::time_point time {};
    std::vector<PollReport> polls;
};

struct WriteReport {
    std::string port;
    std::string what;  // "write-bit station 1 address 5 value 1 ..."
    int result = 0;
    std::string error;
    std::vector<ValueChange> changes {};  // what the plug-in stored during the write (a report read)
};

// The meaning of a result code ("ok", "time-out", ... "failed").
std::string_view resultMeaning(int result);
// True for the codes that come with an error text (2006, 2007).
bool resultHasErrorText(int result);

}  // namespace vxhost
