// What a run with --quiet logs on the error stream in place of the polls and
// values it leaves out (the service's journal): a scan method that starts
// failing and that is ok again, and the result of every write, whichever face
// asked for it.  The lines stay few whatever a line or a client does:
//   - a scan method is "failing" from a failed poll to its next good one,
//     which logs "ok again" with the failed polls between; a failure within
//     kFailingRepeat of the last "failing" line of that scan method (a poll
//     now and then lost on a noisy line) is counted, not logged, and the
//     count goes with its next "failing" line;
//   - a port logs at most kWritesPerWindow write results in kWriteWindow;
//     the writes past that are counted, and the count is logged before the
//     port's next write line (or at the end).
// Times are the reports' own (when the poll or write started).
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "output.h"

namespace vxhost {

class EventLog : public PollObserver {
public:
    // Follows the output's polls and writes from now until it is destroyed.
    explicit EventLog(Output& output);
    ~EventLog() override;
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    void pollDone(const PollReport& poll) override;
    void writeDone(const WriteReport& write) override;
    bool wantsTraffic() const override { return false; }

    static constexpr std::chrono::minutes kFailingRepeat {10};
    static constexpr std::chrono::minutes kWriteWindow {1};
    static constexpr int kWritesPerWindow = 20;

private:
    struct Method {
        bool failing = false;   // "failing" logged, no good poll since
        long failed = 0;        // failed polls since that line
        bool reported = false;  // a "failing" line was ever logged
        Clock::time_point reportedAt {};
        long held = 0;          // failures counted, not logged, since the last "failing" line
    };
    struct Writes {
        Clock::time_point windowStart {};
        int logged = 0;  // lines in the window
        long heldOk = 0;
        long heldFailed = 0;
    };
    using Line = std::pair<LogLevel, std::string>;
    static Line heldWrites(const std::string& port, const Writes& w);
    void log(const std::vector<Line>& lines);

    Output& output_;
    std::mutex mutex_;
    std::map<std::pair<std::string, int>, Method> methods_;  // by port and scan method
    std::map<std::string, Writes> writes_;                   // by port
};

}  // namespace vxhost
