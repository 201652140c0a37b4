// Where reports go: cycle blocks or JSON lines on the output stream, trace
// lines and notices on the error stream.  Safe to use from several threads;
// each report is written whole.  When the output stream cannot be written
// (a full disk, a reader that went away) that is said once on the error
// stream and the output is closed: the run ends.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "poll_observer.h"
#include "port.h"
#include "reports.h"
#include "run_events.h"

namespace vxhost {

enum class OutputMode { Text, Json };

// "<N>" under the journal, else empty.
std::string_view logPrefix(LogLevel level);

// Which values and polls are shown: the values that changed (or were stored
// for the first time), every value stored, or only the polls that failed.
enum class OutputShow { Changes, All, Failures };

class Output final : public RunEvents {
public:
    Output(std::ostream& out, std::ostream& err, OutputMode mode, bool trace, OutputShow show = OutputShow::Changes);
    // The output stream is the descriptor `fd`, written by whole lines
    // (line_writer.h): a record there is whole or not there at all.
    Output(int fd, std::ostream& err, OutputMode mode, bool trace, OutputShow show = OutputShow::Changes);

    OutputMode mode() const { return mode_; }
    OutputShow show() const { return show_; }
    // True once the output stream could not be written (a full disk, its
    // reader went away): nothing more is written to it.
    bool closed() const override { return closed_.load(); }

    // Every poll, cycle, traced frame, write and line change also goes to the
    // observer.  Add observers before any port runs; they must outlive the run.
    void addObserver(PollObserver& observer) {
        observers_.push_back(&observer);
        updateTracing();
    }
    // After the run (no port thread left).
    void removeObserver(PollObserver& observer) {
        std::erase(observers_, &observer);
        updateTracing();
    }
    // A line opened, was lost or failed to open (for the observers only).
    void lineChanged(const LineEvent& event);

    // RunEvents: the output's own record of each, then the port's listeners.
    void polled(Port& port, const PollReport& p) override;
    void cycled(Port& port, const CycleReport& c) override;
    void wrote(Port& port, const WriteReport& w) override;
    void traced(Port& port, const TraceFrame& f) override;
    void lineChanged(Port& port, const LineEvent& event) override;

    void cycle(const CycleReport& cycle);  // text mode only
    void poll(const PollReport& poll);     // JSON mode only
    void write(const WriteReport& write);
    void text(std::string_view text);      // plain text on the output stream
    void trace(Clock::time_point t, std::string_view port, std::string_view direction,
               std::span<const std::uint8_t> bytes);
    // "vxhost: <text>" on the error stream, one line per event.
    void notice(std::string_view text, LogLevel level = LogLevel::Info) override;

    // Poll and cycle reports on the output stream are written in batches: a
    // batch goes out when it is kBatchAge old at the next report, when it
    // reaches kBatchBytes, before anything is written to the error stream,
    // when a port waiting for a reply finds it that old (flushDue), and when
    // flush() is called (by the poller before it waits for the next cycle, at
    // the end).  At full poll speed that is one write for many records
    // instead of one each.
    void flush() override;
    // Flushes when what waits is kBatchAge old.
    void flushDue() override;
    ~Output();
    static constexpr std::chrono::milliseconds kBatchAge {10};
    static constexpr std::int64_t kBatchAgeNs = std::chrono::nanoseconds(kBatchAge).count();
    static constexpr std::size_t kBatchBytes = 16 * 1024;

private:
    std::ostream* out_ = nullptr;  // or
    int fd_ = -1;
    std::ostream& err_;
    OutputMode mode_;
    bool trace_;
    bool journal_;  // err_ is the journal's stream
    std::vector<PollObserver*> observers_;
    OutputShow show_;
    std::atomic<bool> closed_ {false};
    // mutex_ keeps the batch; a batch is written under writeMutex_ only, so
    // that the other ports go on adding to the next one meanwhile.  A batch
    // takes its turn at writeMutex_ before it lets go of mutex_, so batches
    // and error lines go out in the order they were made.  Order: mutex_,
    // then writeMutex_.
    std::mutex mutex_;
    std::mutex writeMutex_;
    std::string pending_;
    std::string writing_;  // the batch being written (under writeMutex_), kept for its room
    // When the batch's first report came, on the coarse monotonic clock (a
    // memory read; its few milliseconds of grain do not matter to the age of
    // a batch), in nanoseconds; 0 while nothing waits.  Read without the lock
    // by flushDue, which every port asks while it waits for a reply.
    std::atomic<std::int64_t> pendingSince_ {0};
    static std::int64_t coarseNow();
    // Poll and cycle reports join the batch; write reports and text go out at once.
    enum class Batch { Join, Now };
    void writeOut(std::string_view text, Batch batch);
    // Writes the batch with `lock` (on mutex_) let go during the write;
    // returns the writer's turn, held, so that the caller may write more in
    // order (an error line).
    std::unique_lock<std::mutex> flushUnlocking(std::unique_lock<std::mutex>& lock);
    void report(Port* port, const PollReport& poll);
    // Writes the batch being written; false (said once, the output closed) when it cannot.
    bool writeBatch();
    void updateTracing() {
        tracing_ = trace_ ||
                   std::any_of(observers_.begin(), observers_.end(), [](const PollObserver* o) { return o->wantsTraffic(); });
    }
};

}  // namespace vxhost
