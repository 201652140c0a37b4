// The run's log: notices on the error stream ("vxhost: <text>"), each with
// the level it matters at.  Any thread may write to it.
#pragma once

#include <string_view>

namespace vxhost {

// How much a notice matters.  When standard error is the journal's stream,
// each line on it starts with its level as the journal reads it ("<3>" an
// error ... "<7>" a trace line).
enum class LogLevel { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

class Log {
public:
    // "vxhost: <text>" on the error stream, one line per event.
    virtual void notice(std::string_view text, LogLevel level = LogLevel::Info) = 0;

protected:
    ~Log() = default;
};

}  // namespace vxhost
