#include "event_log.h"

#include "format.h"
#include "vx_protocol.h"

namespace vxhost {
namespace {

// True once `span` has passed from `since` to `now`; a clock set back counts as passed.
bool passed(Clock::time_point since, Clock::time_point now, Clock::duration span) {
    return now < since || now - since >= span;
}

}  // namespace

EventLog::EventLog(Output& output) : output_(output) { output_.addObserver(*this); }

EventLog::~EventLog() {
    output_.removeObserver(*this);
    std::vector<Line> lines;
    for (const auto& [port, w] : writes_)
        if (w.heldOk + w.heldFailed > 0) lines.push_back(heldWrites(port, w));
    log(lines);
}

EventLog::Line EventLog::heldWrites(const std::string& port, const Writes& w) {
    return {w.heldFailed > 0 ? LogLevel::Warning : LogLevel::Notice,
            "port " + port + ": " + std::to_string(w.heldOk + w.heldFailed) + " more write(s) not logged: " +
                std::to_string(w.heldOk) + " ok, " + std::to_string(w.heldFailed) + " failed"};
}

void EventLog::log(const std::vector<Line>& lines) {
    for (const auto& [level, text] : lines) output_.notice(text, level);
}

void EventLog::pollDone(const PollReport& poll) {
    std::vector<Line> lines;
    {
        std::lock_guard lock(mutex_);
        Method& m = methods_[{poll.port, poll.method}];
        const std::string name =
            "port " + poll.port + " #" + std::to_string(poll.method) + " " + poll.stationName + " " + poll.dataType;
        if (poll.result == VX_RESULT_DONE) {
            if (m.failing)
                lines.emplace_back(LogLevel::Notice,
                                   name + ": ok again after " + std::to_string(m.failed) + " failed poll(s)");
            m.failing = false;
        } else if (m.failing) {
            ++m.failed;
        } else if (!m.reported || passed(m.reportedAt, poll.start, kFailingRepeat)) {
            std::string held =
                m.held == 0 ? "" : " (" + std::to_string(m.held) + " failed poll(s) not logged since its last report)";
            lines.emplace_back(LogLevel::Warning, name + ": failing" + held + ": " +
                                                      indentContinuation(formatResult(poll.result, poll.error), "    "));
            m = Method {true, 1, true, poll.start, 0};
        } else {
            ++m.held;
        }
    }
    log(lines);
}

void EventLog::writeDone(const WriteReport& write) {
    std::vector<Line> lines;
    {
        std::lock_guard lock(mutex_);
        Writes& w = writes_[write.port];
        if (w.logged == 0 || passed(w.windowStart, write.start, kWriteWindow)) {
            if (w.heldOk + w.heldFailed > 0) lines.push_back(heldWrites(write.port, w));
            w = Writes {write.start, 0, 0, 0};
        }
        const bool ok = write.result == VX_RESULT_DONE;
        if (w.logged < kWritesPerWindow) {
            ++w.logged;
            WriteReport echo = write;
            echo.changes.clear();  // values stay out of the log
            lines.emplace_back(ok ? LogLevel::Notice : LogLevel::Warning, formatWriteText(echo));
        } else {
            ++(ok ? w.heldOk : w.heldFailed);
        }
    }
    log(lines);
}

}  // namespace vxhost
