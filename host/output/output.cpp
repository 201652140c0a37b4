#include "output.h"

#include <time.h>

#include <cstring>
#include <iostream>

#include "format.h"
#include "json_line.h"
#include "line_writer.h"
#include "service_manager.h"
#include "vx_protocol.h"

namespace vxhost {

std::string_view logPrefix(LogLevel level) {
    static constexpr std::string_view kPrefixes[] = {"<0>", "<1>", "<2>", "<3>", "<4>", "<5>", "<6>", "<7>"};
    if (!service::stderrIsJournal()) return {};
    return kPrefixes[static_cast<int>(level)];
}

Output::Output(std::ostream& out, std::ostream& err, OutputMode mode, bool trace, OutputShow show)
    : Output(-1, err, mode, trace, show) {
    out_ = &out;
}

Output::Output(int fd, std::ostream& err, OutputMode mode, bool trace, OutputShow show)
    : fd_(fd),
      err_(err),
      mode_(mode),
      trace_(trace),
      journal_(&err == &std::cerr && service::stderrIsJournal()),
      show_(show) {
    tracing_ = trace;
    pending_.reserve(kBatchBytes + 4096);  // a batch does not grow record by record
    writing_.reserve(kBatchBytes + 4096);
}

Output::~Output() { flush(); }

void Output::writeOut(std::string_view text, Batch batch) {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    std::int64_t now = coarseNow();
    if (pending_.empty()) pendingSince_.store(now, std::memory_order_relaxed);
    pending_ += text;
    if (batch == Batch::Now || pending_.size() >= kBatchBytes ||
        now - pendingSince_.load(std::memory_order_relaxed) >= kBatchAgeNs)
        flushUnlocking(lock);
}

std::int64_t Output::coarseNow() {
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec + 1;  // never 0
}

std::unique_lock<std::mutex> Output::flushUnlocking(std::unique_lock<std::mutex>& lock) {
    pendingSince_.store(0, std::memory_order_relaxed);
    std::unique_lock turn(writeMutex_);  // the batch before is out
    if (pending_.empty()) {
        lock.unlock();
        return turn;
    }
    std::swap(pending_, writing_);  // writing_ came back empty, with its room
    lock.unlock();
    if (!closed_) writeBatch();
    writing_.clear();
    return turn;
}

bool Output::writeBatch() {
    int error = 0;
    if (out_) {
        out_->write(writing_.data(), static_cast<std::streamsize>(writing_.size()));
        out_->flush();
        if (!*out_) error = EIO;
    } else {
        error = writeWholeLines(fd_, writing_);
    }
    if (error == 0) return true;
    closed_ = true;
    if (journal_) err_ << logPrefix(LogLevel::Error);
    err_ << "vxhost: cannot write to standard output: " << std::strerror(error) << "; the run ends\n" << std::flush;
    return false;
}

void Output::flushDue() {
    std::int64_t since = pendingSince_.load(std::memory_order_relaxed);
    if (since == 0 || coarseNow() - since < kBatchAgeNs) return;
    std::unique_lock lock(mutex_);
    if (!pending_.empty() && coarseNow() - pendingSince_.load(std::memory_order_relaxed) >= kBatchAgeNs)
        flushUnlocking(lock);
}

void Output::flush() {
    std::unique_lock lock(mutex_);
    flushUnlocking(lock);
}

void Output::cycle(const CycleReport& cycle) {
    for (PollObserver* o : observers_) o->cycleDone(cycle);
    if (mode_ != OutputMode::Text) return;
    if (show_ != OutputShow::Failures) {
        writeOut(formatCycleText(cycle), Batch::Join);
        return;
    }
    CycleReport failed = cycle;
    failed.polls.clear();
    for (const PollReport& p : cycle.polls)
        if (p.result != VX_RESULT_DONE) failed.polls.push_back(p);
    if (!failed.polls.empty()) writeOut(formatCycleText(failed), Batch::Join);
}

void Output::poll(const PollReport& poll) { report(nullptr, poll); }

void Output::polled(Port& port, const PollReport& poll) { report(&port, poll); }

void Output::report(Port* port, const PollReport& poll) {
    // Each polling thread formats into its own line, kept from record to
    // record, and only once for the stream and every observer and listener
    // that wants it.
    thread_local std::string line;
    bool formatted = false;
    auto record = [&]() -> const std::string& {
        if (!formatted) {
            line.clear();
            appendPollJson(line, poll);
            formatted = true;
        }
        return line;
    };
    for (PollObserver* o : observers_) {
        o->pollDone(poll);
        if (o->wantsRecord()) o->pollRecord(poll, record());
    }
    if (port && port->listeners().any()) {
        std::string_view json = port->listeners().wantRecord() ? std::string_view(record()) : std::string_view {};
        port->listeners().each(
            [&](Listener& l) { l.polled(*port, poll, l.wantsRecord() ? json : std::string_view {}); });
    }
    if (mode_ != OutputMode::Json) return;
    if (show_ == OutputShow::Failures && poll.result == VX_RESULT_DONE) return;
    record();
    line += '\n';
    writeOut(line, Batch::Join);
}

void Output::write(const WriteReport& w) {
    for (PollObserver* o : observers_) o->writeDone(w);
    std::string line;
    if (mode_ == OutputMode::Json)
        line = formatWriteJson(w);
    else
        line = formatWriteText(w);
    writeOut(line + '\n', Batch::Now);
}

void Output::text(std::string_view text) { writeOut(text, Batch::Now); }

void Output::trace(Clock::time_point t, std::string_view port, std::string_view direction,
                   std::span<const std::uint8_t> bytes) {
    for (PollObserver* o : observers_) o->traced(TraceFrame {t, port, direction, bytes});
    if (!trace_) return;
    std::string line = formatTraceLine(t, port, direction, bytes);
    std::unique_lock lock(mutex_);
    auto turn = flushUnlocking(lock);
    if (journal_) err_ << logPrefix(LogLevel::Debug);
    err_ << line << '\n' << std::flush;
}

void Output::lineChanged(const LineEvent& event) {
    for (PollObserver* o : observers_) o->lineChanged(event);
}

void Output::cycled(Port& port, const CycleReport& c) {
    cycle(c);
    port.listeners().each([&](Listener& l) { l.cycled(port, c); });
}

void Output::wrote(Port& port, const WriteReport& w) {
    write(w);
    port.listeners().each([&](Listener& l) { l.wrote(port, w); });
}

void Output::traced(Port& port, const TraceFrame& f) {
    trace(f.time, f.port, f.direction, f.bytes);
    port.listeners().each([&](Listener& l) {
        if (l.wantsTraffic()) l.traced(port, f);
    });
}

void Output::lineChanged(Port& port, const LineEvent& event) {
    lineChanged(event);
    port.listeners().each([&](Listener& l) { l.lineChanged(port, event); });
}

void Output::notice(std::string_view text, LogLevel level) {
    std::unique_lock lock(mutex_);
    auto turn = flushUnlocking(lock);
    if (journal_) err_ << logPrefix(level);
    err_ << "vxhost: " << text << '\n' << std::flush;
}

}  // namespace vxhost
