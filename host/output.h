// Where reports go: cycle blocks or JSON lines on the output stream, trace
// lines and notices on the error stream.  Safe to use from several threads;
// each report is written whole.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <span>
#include <string_view>

#include "report.h"

namespace vxhost {

enum class OutputMode { Text, Json };

class Output {
public:
    Output(std::ostream& out, std::ostream& err, OutputMode mode, bool trace);

    OutputMode mode() const { return mode_; }
    bool tracing() const { return trace_; }

    void cycle(const CycleReport& cycle);  // text mode only
    void poll(const PollReport& poll);     // JSON mode only
    void write(const WriteReport& write);
    void text(std::string_view text);      // plain text on the output stream
    void trace(Clock::time_point t, std::string_view port, std::string_view direction,
               std::span<const std::uint8_t> bytes);
    void notice(std::string_view text);    // "vxhost: <text>" on the error stream

private:
    std::ostream& out_;
    std::ostream& err_;
    OutputMode mode_;
    bool trace_;
    std::mutex mutex_;
};

}  // namespace vxhost
