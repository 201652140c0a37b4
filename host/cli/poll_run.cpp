#include "poll_run.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include "commands.h"
#include "event_log.h"
#include "port_watchdog.h"
#include "service_manager.h"
#include "host_run.h"
#include "stop.h"

namespace vxhost {
namespace {

std::string readyStatus(const Session& session) {
    return "polling " + std::to_string(session.ports().size()) + " port(s)";
}

std::string names(const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& n : list) text += (text.empty() ? "" : ", ") + n;
    return text;
}

// The start of a run, for the log: what is polled, port by port.
void logStart(Output& output, const HostConfig& config, const std::vector<Port*>& ports) {
    output.notice("started (version " + std::string(VXHOST_VERSION) + "): polling " + std::to_string(ports.size()) +
                      " port(s) of " + config.file,
                  LogLevel::Notice);
    for (const Port* p : ports) {
        const PortConfig& c = p->config();
        output.notice("port " + c.name + " (no " + std::to_string(c.number) + "): " + c.line.device + " " +
                          describeFraming(c.line) + ", " + c.pluginPath.filename().string() + ": " +
                          p->plugin().title() + ", version " + p->plugin().version() + ", " +
                          std::to_string(c.methods.size()) + " scan method(s)",
                      LogLevel::Info);
    }
}

bool sameSection(const ConfigSection* a, const ConfigSection* b) {
    if (!a || !b) return a == b;
    if (a->entries.size() != b->entries.size()) return false;
    for (std::size_t i = 0; i < a->entries.size(); ++i)
        if (a->entries[i].key != b->entries[i].key || a->entries[i].value != b->entries[i].value) return false;
    return true;
}

// The ports as the faces are handed them.
std::vector<PortHandle*> handles(const std::vector<Port*>& ports) { return {ports.begin(), ports.end()}; }

class Run {
public:
    Run(Session& session, Output& output, RunSetup setup)
        : session_(session), output_(output), setup_(std::move(setup)), host_(output) {}

    int go();

private:
    void reload();
    void tellFaces(const std::vector<Port*>& ports) {
        host_.setPorts(ports);
        std::vector<PortHandle*> list = handles(ports);
        for (auto& f : faces_) f->portsChanged(list);
    }
    void startPorts(const std::vector<Port*>& ports) {
        // A terminal server that does not answer must not hold up the reload:
        // a network line connects on its port's thread.
        for (Port* p : ports) {
            if (p->line().isNetwork()) p->openLineLater();
            else p->openLine();
        }
        for (Port* p : ports) {
            p->start();
            p->buffers().keepEveryStore(output_.show() == OutputShow::All);
        }
    }

    Session& session_;
    Output& output_;
    RunSetup setup_;
    // With --quiet, and whenever standard error is the journal (a service,
    // whose polls go elsewhere or nowhere): the start, the failures and
    // recoveries and the writes, logged.  Before the faces and the poller,
    // whose threads report to it, so that it goes last.
    std::optional<EventLog> events_;
    HostRun host_;
    std::vector<std::unique_ptr<Face>> faces_;
    StopSource stop_;
    std::unique_ptr<Poller> poller_;
    std::atomic<bool> reloadAsked_ {false};
};

int Run::go() {
    poller_ = std::make_unique<Poller>(setup_.options, output_, stop_);
    std::function<void()> onHangup;
    if (setup_.reread)
        onHangup = [this] {
            reloadAsked_ = true;
            poller_->wake();
        };
    // Before any thread starts: every thread of the run leaves SIGINT,
    // SIGTERM and SIGHUP to the watcher.
    // A stop answers at once every write not yet begun, on every face: the
    // write in progress ends, the queued ones do not hold up the stop.
    SignalWatcher watcher(stop_, onHangup, [this] { host_.endWrites(); });
    if (output_.show() == OutputShow::Failures || service::stderrIsJournal()) {
        events_.emplace(output_);
        logStart(output_, setup_.config, session_.ports());
    }
    host_.setPorts(session_.ports());
    for (SetUpFace& f : setup_.faces)
        if (f.setup->wanted()) faces_.push_back(f.setup->start(host_));
    std::vector<Face*> started;
    for (auto& f : faces_) started.push_back(f.get());
    host_.setFaces(started);
    session_.openLines(false);
    session_.start();
    for (Port* port : session_.ports()) port->buffers().keepEveryStore(output_.show() == OutputShow::All);

    PollSummary summary;
    {
        for (Port* port : session_.ports()) poller_->add(port);
        // Every port polls now, its line open or tried again while it polls.
        service::notifyReady(readyStatus(session_));
        PortWatchdog watchdog(service::watchdogInterval(), output_, host_);
        while (!poller_->waitEnded(std::chrono::seconds(1)))
            if (reloadAsked_.exchange(false) && !stop_.stopRequested()) reload();
        service::notifyStopping();
        output_.flush();
        summary = poller_->summary();
    }
    host_.endWrites();
    host_.setPorts({});
    for (auto& f : faces_) f->stop();
    for (const std::string& line : formatSummary(summary)) output_.notice(line);
    if (long notRun = host_.writesNotRun(); notRun > 0)
        output_.notice("summary: " + std::to_string(notRun) + " write(s) not run: vxhost is stopping");
    host_.setFaces({});
    // A face that did nothing of its work (the MQTT publisher delivered nothing) fails the run.
    bool facesDone = true;
    for (auto& f : faces_) facesDone = f->finish() && facesDone;
    faces_.clear();
    if (output_.closed()) return kExitOutput;
    return summary.failed || !facesDone ? kExitFailed : 0;
}

void Run::reload() {
    service::notifyReloading();
    HostConfig fresh;
    SessionChange change;
    try {
        fresh = setup_.reread();
        change = session_.plan(fresh, setup_.only);
    } catch (const std::exception& e) {
        host_.countReload(false);
        output_.notice(std::string("reload refused, the running configuration is kept: ") + e.what(), LogLevel::Error);
        service::notifyReady(readyStatus(session_));
        return;
    }
    std::vector<std::string_view> sections;
    for (const FaceRow& row : faceRows())
        if (!row.section.empty() && std::find(sections.begin(), sections.end(), row.section) == sections.end())
            sections.push_back(row.section);
    for (std::string_view section : sections)
        if (!sameSection(setup_.config.findSection(section), fresh.findSection(section)))
            output_.notice("reload: the [" + std::string(section) + "] section changed; it takes effect when vxhost starts again",
                           LogLevel::Warning);
    std::string what = change.empty() ? "no port changed" : "";
    for (auto [label, list] : {std::pair {"changed", &change.changed}, {"added", &change.added}, {"removed", &change.removed}})
        if (!list->empty()) what += (what.empty() ? "" : "; ") + std::string(label) + ": " + names(*list);
    if (!change.empty()) {
        // The changed and removed ports stop after the poll in progress and
        // let go of their lines and numbers; the others poll on meanwhile,
        // and the faces show the old ports until the new ones have started.
        // Then the faces get the new set in one step (a kept or changed port
        // never leaves them; they hear a new port from its first poll), the
        // writes queued on an old port having gone over to its successor or
        // been answered just before; then the new ports poll, and the old
        // ones go.
        poller_->remove(change.retired);
        for (Port* p : change.retired) p->retire();
        std::vector<Port*> retired = change.retired;
        std::vector<Port*> made = session_.apply(change);
        startPorts(made);
        // The queued writes go over before the faces can send new ones to
        // the new ports, so that they keep their order; one sent meanwhile
        // to an old port follows them.
        host_.portsGone(retired, session_.ports());
        tellFaces(session_.ports());
        host_.handOversEnded();
        for (Port* p : made) poller_->add(p);
        session_.dropRetired();
    }
    setup_.config = std::move(fresh);
    host_.countReload(true);
    output_.notice("reload applied: " + what, LogLevel::Notice);
    service::notifyReady(readyStatus(session_));
}

}  // namespace

int runPolls(Session& session, Output& output, RunSetup setup) {
    Run run(session, output, std::move(setup));
    return run.go();
}

}  // namespace vxhost
