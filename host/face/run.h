// The run as a face sees it: the ports polled now, as handles; a
// subscription to each; the one way to change a device (submit); the log;
// the run's own numbers; and another face's document.  Any thread may call
// it; the run outlives every face it started.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "listener.h"
#include "log.h"
#include "port_handle.h"
#include "reports.h"
#include "write.h"

namespace vxhost {

// Requests for one port, run one after another on its thread between two
// polls; the first whose result is not 1 ends the job.
struct WriteJob {
    std::vector<WriteRequest> requests;
    // How long the job may wait for its port before it is answered as late
    // and never runs (one begun runs to its end); zero: the port's own
    // (PortInfo::writeWait).
    std::chrono::milliseconds timeout {0};
    // A reload made the port anew before the job began: the job goes over
    // to the new port when that one has the same plug-in and write rules and
    // this (the face's own rule for the port, when it has one) allows it;
    // else it is answered kPortChangedText.
    std::function<bool(const PortHandle&)> allowedOn;
};

// Why a job did not run, in the words of every face (WriteAnswer::text).
inline constexpr std::string_view kStoppingText = "not run: vxhost is stopping";
inline constexpr std::string_view kPortChangedText = "not run: the port changed";
inline constexpr std::string_view kPortRemovedText = "not run: the port was removed";

// What became of a job, given once.
struct WriteAnswer {
    enum class Outcome {
        Done,    // it ran: a report per request run
        Late,    // not begun in time: it never runs
        NotRun,  // the port changed or went away, or the run ended, before it ran
    };
    Outcome outcome = Outcome::NotRun;
    std::vector<WriteReport> reports;
    std::string text;  // Late, NotRun: why there is no report, in the words of every face
    // Done, and every request ran with the result 1.
    bool ok() const {
        if (outcome != Outcome::Done || reports.empty()) return false;
        for (const WriteReport& r : reports)
            if (r.result != kResultDone) return false;
        return true;
    }
};
// Called once per job, from the thread that answers it (the port's, the
// run's clock, the run's own); it must return at once.
using WriteDone = std::function<void(WriteAnswer)>;

// A job on its way.
class WriteTicket {
public:
    virtual ~WriteTicket() = default;
    // The answer is no longer wanted: a job that has not begun will not run,
    // and its `done` is not called.
    virtual void withdraw() = 0;
};

// A number a face offers the faces that show the run's numbers (the
// metrics): a family with its samples, each its labels as written between
// the braces ("" for none) and its value.
struct Measure {
    std::string name;
    std::string type;  // "counter", "gauge"
    std::string help;
    std::vector<std::pair<std::string, double>> samples;
};

// A face's document another face serves (the web view serves the metrics').
struct FaceDocument {
    std::string contentType;
    std::string body;
};

class FaceRun {
public:
    // Calls `f` with the ports polled now, in the file's order; they stay
    // while it runs (a reload waits).
    virtual void withPorts(const std::function<void(std::span<PortHandle* const>)>& f) const = 0;
    // The listener hears the port while the answer lives.
    virtual std::unique_ptr<Listening> listen(PortHandle& port, Listener& listener) = 0;
    // Posts the job to the port's thread, where it runs between two polls,
    // every write reported as any write is; `done` is called once with what
    // became of it.  The same answers, in the same words, for every face.
    virtual std::shared_ptr<WriteTicket> submit(PortHandle& port, WriteJob job, WriteDone done) = 0;
    virtual Log& log() = 0;
    // Reloads of the configuration applied or refused so far.
    virtual std::uint64_t reloads(bool applied) const = 0;
    // What the faces started offer (Face::measures), asked for now.
    virtual std::vector<Measure> measures() const = 0;
    // The document of the face of that name (its module's), made now; none
    // when that face has none or its module does not load.
    virtual std::optional<FaceDocument> document(std::string_view face) = 0;

protected:
    ~FaceRun() = default;
};

}  // namespace vxhost
