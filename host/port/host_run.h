// The run as the faces see it (face/run.h): the ports polled now, each a
// handle; their listeners; the one way to write (the write desk); the log;
// the reloads; the faces started, for their numbers; another face's
// document, from its module.  The run's driver (cli/) sets the ports as a
// reload changes them and tells it which faces it started.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "face.h"
#include "faces.h"
#include "port.h"
#include "run.h"
#include "write_desk.h"

namespace vxhost {

class HostRun final : public FaceRun {
public:
    explicit HostRun(RunEvents& events, std::span<const FaceRow> rows = faceRows()) : events_(events), rows_(rows) {}
    HostRun(const HostRun&) = delete;
    HostRun& operator=(const HostRun&) = delete;

    // The ports polled from now on; the faces are told apart (Face::portsChanged).
    void setPorts(const std::vector<Port*>& ports);
    // Calls `f` with the ports polled now, as ports (the watchdog).
    void withRunningPorts(const std::function<void(const std::vector<Port*>&)>& f) const;
    // A reload took these ports away (they poll no more): their writes not
    // yet run go over to the port of the same name in `ports` (the new
    // set) when they may run there, else they are answered (WriteDesk::handOver).
    void portsGone(const std::vector<Port*>& gone, const std::vector<Port*>& ports);
    // The faces have the new ports (WriteDesk::endHandOvers).
    void handOversEnded() { desk_.endHandOvers(); }
    // A stop was asked for, or the polls have ended: every write not yet run
    // is answered "not run: vxhost is stopping", and every one submitted
    // from now on.
    void endWrites() { desk_.closeAll(); }
    // The writes endWrites() answered so, for the summary.
    long writesNotRun() const { return desk_.stoppedJobs(); }
    void countReload(bool applied);
    // The faces whose numbers measures() gathers; none once the run ends.
    void setFaces(std::vector<Face*> faces);

    // FaceRun
    void withPorts(const std::function<void(std::span<PortHandle* const>)>& f) const override;
    std::unique_ptr<Listening> listen(PortHandle& port, Listener& listener) override;
    std::shared_ptr<WriteTicket> submit(PortHandle& port, WriteJob job, WriteDone done) override;
    Log& log() override { return events_; }
    std::uint64_t reloads(bool applied) const override;
    std::vector<Measure> measures() const override;
    std::optional<FaceDocument> document(std::string_view face) override;

private:
    RunEvents& events_;
    std::span<const FaceRow> rows_;
    mutable std::mutex mutex_;  // the ports, the faces, the reloads
    std::vector<Port*> ports_;
    std::vector<Face*> faces_;
    std::uint64_t applied_ = 0;
    std::uint64_t refused_ = 0;
    WriteDesk desk_;
};

}  // namespace vxhost
