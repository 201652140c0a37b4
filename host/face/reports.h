// What one poll, one cycle or one write produced, a frame of line traffic
// and a change of a line's state: what a port's thread reports, to the run's
// output and to every face that listens.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "points.h"
#include "results.h"
#include "values.h"
#include "write.h"

namespace vxhost {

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
    Clock::time_point start {};  // when the poll began
    double durationMs = 0;       // how long it took
    LineState line = LineState::Open;  // the line when the poll ended
    int retries = 0;                   // how often it was tried again after failing (the port's retries)
    // The port's points, resolved by this poll before it is reported (those
    // of its scan method): read them while the poll is reported, on the
    // port's thread; a later read sees later polls.  Null without a port.
    const PortPoints* points = nullptr;
};

struct CycleReport {
    std::string port;
    int portNumber = 0;
    std::string driverTitle;
    std::string device;
    std::string framing;  // "9600 8N1"
    LineState line = LineState::Open;  // when the cycle began
    long cycle = 0;
    Clock::time_point time {};
    std::vector<PollReport> polls;
};

struct WriteReport {
    std::string port;
    std::string what;  // "write-bit station 1 address 5 value 1 ..."
    WriteOperation operation = WriteOperation::Word;
    int station = 0;
    unsigned address = 0;
    std::optional<unsigned> addressRead;  // the plug-in reads the address's hex digits as this decimal number
    std::string warning;                  // the request's warning (write.h), if any
    double value = 0;                 // bit and word
    std::vector<std::uint8_t> data;   // block: the bytes given
    int blockSize = 0;
    int blockType = 0;
    std::string kind;
    unsigned mode = 0;
    int result = 0;
    std::string error;
    std::vector<ValueChange> changes {};  // what the plug-in stored during the write (a report read)
    Clock::time_point start {};
    double durationMs = 0;
};

// One traced frame: the bytes a port sent ("TX"), received ("RX") or threw
// away when the plug-in cleared the line ("RX dropped").
struct TraceFrame {
    Clock::time_point time;  // of the frame's first byte
    std::string_view port;
    std::string_view direction;
    std::span<const std::uint8_t> bytes;
};

// A port's line opened, was lost or failed to open.
struct LineEvent {
    std::string_view port;
    bool open = false;
    std::string_view text;  // the device when open, else the reason
};

}  // namespace vxhost
