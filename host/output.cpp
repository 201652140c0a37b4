#include "output.h"

#include "format.h"

namespace vxhost {

Output::Output(std::ostream& out, std::ostream& err, OutputMode mode, bool trace)
    : out_(out), err_(err), mode_(mode), trace_(trace) {}

void Output::cycle(const CycleReport& cycle) {
    for (PollObserver* o : observers_) o->cycleDone(cycle);
    if (mode_ != OutputMode::Text) return;
    std::string text = formatCycleText(cycle);
    std::lock_guard lock(mutex_);
    out_ << text << std::flush;
}

void Output::poll(const PollReport& poll) {
    for (PollObserver* o : observers_) o->pollDone(poll);
    if (mode_ != OutputMode::Json) return;
    std::string line = formatPollJson(poll);
    std::lock_guard lock(mutex_);
    out_ << line << '\n' << std::flush;
}

void Output::write(const WriteReport& w) {
    for (PollObserver* o : observers_) o->writeDone(w);
    std::string line;
    if (mode_ == OutputMode::Json)
        line = formatWriteJson(w);
    else
        line = formatWriteText(w);
    std::lock_guard lock(mutex_);
    out_ << line << '\n' << std::flush;
}

void Output::text(std::string_view text) {
    std::lock_guard lock(mutex_);
    out_ << text << std::flush;
}

void Output::trace(Clock::time_point t, std::string_view port, std::string_view direction,
                   std::span<const std::uint8_t> bytes) {
    for (PollObserver* o : observers_) o->traced(TraceFrame {t, port, direction, bytes});
    if (!trace_) return;
    std::string line = formatTraceLine(t, port, direction, bytes);
    std::lock_guard lock(mutex_);
    err_ << line << '\n' << std::flush;
}

void Output::lineChanged(const LineEvent& event) {
    for (PollObserver* o : observers_) o->lineChanged(event);
}

void Output::notice(std::string_view text) {
    std::lock_guard lock(mutex_);
    err_ << "vxhost: " << text << '\n' << std::flush;
}

}  // namespace vxhost
