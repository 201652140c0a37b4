// One configured port at run time: the plug-in's port record, the serial line
// (kept open by a LineKeeper), the value buffers and the trace of the line
// traffic.  It is the endpoint the callbacks dispatch to by port number, and
// the handle the faces know it by (face/port_handle.h): its tally, the values it
// publishes after each poll and write, and the faces listening.  All calls
// that poll or write come from one thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "callbacks.h"
#include "config.h"
#include "line_events.h"
#include "line_keeper.h"
#include "port_handle.h"
#include "port_listeners.h"
#include "port_tasks.h"
#include "point_resolver.h"
#include "points.h"
#include "port_values.h"
#include "reports.h"
#include "run_events.h"
#include "tally.h"
#include "write_checker.h"

namespace vxhost {

// How long the poller waits on the line between two read calls that returned
// 2: one tick of the line's blocking wait, which input ends at once.
inline constexpr std::chrono::milliseconds kReadSlice = kLineWaitTick;
// How long the read callback waits for input during a write before it answers 0.
// Input ends the wait at once; the plug-in's whole-second timer needs no finer
// look, and a longer wait keeps a write that is never answered from waking the
// thread a thousand times a second.
inline constexpr std::chrono::milliseconds kWriteReadWait {10};
// Character cell handed to the description exports.
inline constexpr int kDescribeCharWidth = 8;
inline constexpr int kDescribeCharHeight = 16;

class Port final : public PortEndpoint, public PortHandle, private LineEvents {
public:
    // The port is registered under its number once it starts.
    Port(const PortConfig& config, const Plugin& plugin, RunEvents& events);
    ~Port() override;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    const PortConfig& config() const { return config_; }
    const Plugin& plugin() const { return plugin_; }
    SerialLine& line() { return keeper_.line(); }

    // Opens the line; false (and a notice) when it cannot be opened.
    bool openLine();
    // Leaves the open to the port's thread, before its first poll.
    void openLineLater() { keeper_.openLater(); }
    // Registers the port under its number (std::invalid_argument when a
    // running port has it), creates the plug-in's port record and hands over
    // the configuration.
    void start();
    // Its thread has ended and a reload replaces or removes it: lets go of
    // the plug-in's record, the line and the number, for a port made in its
    // place; what the faces read of it stays until it goes.
    void retire();
    // Between polls: reports a lost line and tries to reopen it now and then.
    void maintainLine(const StopSource* stop = nullptr);

    // Work from other threads, run on the polling thread between polls.
    PortTasks& tasks() { return tasks_; }

    // PortHandle: what the faces know of it.  The tally, written by its
    // thread, read from any thread, is shared with whoever keeps it past the
    // port (the run's summary).
    const PortInfo& info() const override { return info_; }
    const PortTally& tally() const override { return *tally_; }
    const PortValues& values() const override { return values_; }
    const PortPoints& points() const override { return points_; }
    const WriteChecker& writes() const override { return writes_; }
    const TargetWriteChecker& writeRules() const { return writes_; }
    std::shared_ptr<const PortTally> sharedTally() const { return tally_; }

    // The listener hears the port while the answer lives.
    std::unique_ptr<Listening> listen(Listener& listener);
    PortListeners& listeners() { return *listeners_; }

    // Whether the port's thread is stuck: in one poll or write for longer
    // than its time-outs allow (twice the read and write time-outs and 15 s
    // more).  `now` is activityClock()'s.  Any thread may ask.
    bool stalled(std::int64_t now) const;
    static std::int64_t activityClock();
    // On the port's thread: it waits for its next cycle (not stuck however long).
    void markIdle() { busySince_.store(0, std::memory_order_relaxed); }

    // One poll of scan method `index` through the whole read cycle, tried
    // again up to the port's retries when it fails on an open line (runCycle
    // counts it in the tally).
    PollReport poll(int index, long cycle, const StopSource& stop);
    // All scan methods once; each finished poll also goes to onPoll.  The
    // report is the port's own and holds until the next cycle (its texts and
    // its list of polls are not made anew for every cycle).  A stop abandons
    // the poll in progress; `leave` ends the cycle between two polls.
    const CycleReport& runCycle(long cycle, const StopSource& stop,
                                const std::function<void(const PollReport&)>& onPoll, const StopSource& leave);
    const CycleReport& runCycle(long cycle, const StopSource& stop,
                                const std::function<void(const PollReport&)>& onPoll) {
        return runCycle(cycle, stop, onPoll, stop);
    }

    // A checked request (write_request.h), its address reading and warning
    // carried into the report, which goes to the run's events as every write.
    WriteReport write(const WriteRequest& request);

    std::string drawTitle();
    std::string drawMethod(int index);
    std::string errorText();

    // PortEndpoint
    int writeOutput(std::span<const std::uint8_t> bytes) override;
    void clearInput() override;
    void endSentLine() override;
    void endReceivedLine() override;

private:
    // LineEvents: what the line's keeper and trace report, handed on with the port.
    void traced(const TraceFrame& frame) override { events_.traced(*this, frame); }
    void lineChanged(const LineEvent& event) override {
        tally_->setLine(keeper_.line().state());
        events_.lineChanged(*this, event);
    }
    void notice(std::string_view text, LogLevel level) override { events_.notice(text, level); }
    // Whether the line's traffic is gathered: asked again before each poll and write.
    void followTracing() { setTracing(events_.tracing() || listeners_->wantTraffic()); }

    // ProtocolRead with the state byte until a final result, a stop, or the
    // plug-in holding the poll past its limit (then VX_RESULT_CONTINUE).
    int readOnce(int index, const StopSource& stop);
    int readFromPort(std::span<std::uint8_t> out) override;
    void beginWrite();
    WriteReport finishWrite(WriteReport w, int result);
    void markBusy() { busySince_.store(activityClock(), std::memory_order_relaxed); }

    PortConfig config_;
    const Plugin& plugin_;
    const PluginApi& api_;
    RunEvents& events_;
    LineTrace trace_;
    LineKeeper keeper_;
    PortTasks tasks_;
    void* record_ = nullptr;
    bool registered_ = false;
    bool writing_ = false;
    bool idleBeforeWrite_ = false;
    CycleReport cycle_;
    std::shared_ptr<PortTally> tally_;
    PortInfo info_;
    PortValues values_;
    TargetWriteChecker writes_;
    PointResolver resolver_;  // on the port's thread
    PortPoints points_;
    std::shared_ptr<PortListeners> listeners_ = std::make_shared<PortListeners>();
    // When the poll or write in progress began (activityClock), 0 while idle.
    std::atomic<std::int64_t> busySince_ {0};
};

}  // namespace vxhost
