// The probe: a face of the tests' own, a folder and a row as every face is,
// built with face/ and this folder as its only include folders.  It checks
// its section and its port key, listens to every port, submits one word
// write to each port on its first good poll, offers its counts as a measure
// and a document, and says what it heard on the run's log.
//
//   [probe]
//   polls = 3              (after this many polls of a port, it says so)
//   write = 5 77           (on a port's first good poll: a word write of 77 to address 5 of station 1)
//   [port A]
//   probe_note = ...       (its port key: any text, not empty)
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "probe.h"

namespace {

using namespace vxhost;

struct ProbeSettings {
    long polls = 1;
    std::optional<std::pair<std::string, std::string>> write;  // address, value as written
    std::string label;  // --probe
};

class ProbeFace;

// One port, as the probe listens to it.
struct Heard final : Listener {
    Heard(ProbeFace& f, PortHandle& p) : face(f), port(p) {}
    void polled(const PortHandle&, const PollReport& poll, std::string_view record) override;
    bool wantsRecord() const override { return true; }

    ProbeFace& face;
    PortHandle& port;
    std::atomic<long> polls {0};
    bool wrote = false;  // the port's thread's
    std::unique_ptr<Listening> listening;
};

class ProbeFace final : public Face {
public:
    ProbeFace(const ProbeSettings& settings, FaceRun& run) : settings_(settings), run_(run) {
        run.withPorts([&](std::span<PortHandle* const> ports) { listenTo(ports); });
        run.log().notice("probe: listening to " + std::to_string(heard_.size()) + " port(s)" +
                         (settings_.label.empty() ? "" : " as " + settings_.label));
    }
    void portsChanged(std::span<PortHandle* const> ports) override { listenTo(ports); }
    void stop() override { run_.log().notice("probe: stopped"); }
    bool finish() override {
        std::lock_guard lock(mutex_);
        for (const auto& h : heard_)
            run_.log().notice("probe: port " + h->port.name() + " heard " + std::to_string(h->polls.load()) + " poll(s)");
        heard_.clear();
        return true;
    }
    std::vector<Measure> measures() const override {
        Measure m {"vxtest_probe_polls", "counter", "Polls the probe heard.", {}};
        std::lock_guard lock(mutex_);
        for (const auto& h : heard_)
            m.samples.emplace_back("port=\"" + h->port.name() + "\"", static_cast<double>(h->polls.load()));
        return {m};
    }

    // On the port's thread.
    void polled(Heard& h, const PollReport& poll, std::string_view record) {
        long n = ++h.polls;
        if (n == settings_.polls)
            run_.log().notice("probe: port " + h.port.name() + " heard " + std::to_string(n) + " poll(s), its tally " +
                              std::to_string(h.port.tally().polls()) + ", its record " +
                              (record.empty() ? "missing" : "given"));
        if (poll.result != kResultDone || h.wrote || !settings_.write) return;
        h.wrote = true;
        WriteTexts texts;
        texts.station = "1";
        texts.address = settings_.write->first;
        texts.value = settings_.write->second;
        WriteJob job;
        try {
            job.requests.push_back(h.port.writes().check(WriteOperation::Word, texts));
        } catch (const WriteRefused& e) {
            run_.log().notice(std::string("probe: write refused: ") + e.what());
            return;
        }
        std::string name = h.port.name();
        Log& log = run_.log();
        run_.submit(h.port, std::move(job), [name, &log](WriteAnswer a) {
            if (a.outcome == WriteAnswer::Outcome::Done)
                log.notice("probe: port " + name + " write: done, result " + std::to_string(a.reports.front().result));
            else
                log.notice("probe: port " + name + " write: " + a.text);
        });
    }

private:
    void listenTo(std::span<PortHandle* const> ports) {
        std::lock_guard lock(mutex_);
        std::vector<std::unique_ptr<Heard>> kept;
        for (PortHandle* p : ports) {
            std::unique_ptr<Heard> h;
            for (auto& old : heard_)
                if (old && &old->port == p) h = std::move(old);
            if (!h) {
                h = std::make_unique<Heard>(*this, *p);
                h->listening = run_.listen(*p, *h);
            }
            kept.push_back(std::move(h));
        }
        heard_ = std::move(kept);
    }

    ProbeSettings settings_;
    FaceRun& run_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Heard>> heard_;
};

void Heard::polled(const PortHandle&, const PollReport& poll, std::string_view record) { face.polled(*this, poll, record); }

class ProbeSetup final : public FaceSetup {
public:
    ProbeSetup(ProbeSettings s, bool wanted) : settings_(std::move(s)), wanted_(wanted) {}
    bool wanted() const override { return wanted_; }
    std::string describe() const override {
        return "probe: polls " + std::to_string(settings_.polls) +
               (settings_.write ? ", write " + settings_.write->first + " " + settings_.write->second : "");
    }
    std::unique_ptr<Face> start(FaceRun& run) override { return std::make_unique<ProbeFace>(settings_, run); }

private:
    ProbeSettings settings_;
    bool wanted_;
};

class ProbeModule final : public FaceModule {
public:
    std::unique_ptr<FaceSetup> setup(const FaceInput& input) const override {
        refuseRepeatedKeys(input.section);
        ProbeSettings s;
        for (const SectionLine& l : input.section.lines) {
            if (l.key == "polls") {
                try {
                    s.polls = settingNumber(l.key, l.value, 1, 1000);
                } catch (const std::invalid_argument& e) {
                    throw FaceError(l.line, e.what());
                }
            } else if (l.key == "write") {
                auto blank = l.value.find(' ');
                if (blank == std::string::npos) throw FaceError(l.line, "give write = ADDRESS VALUE");
                s.write.emplace(l.value.substr(0, blank), l.value.substr(blank + 1));
            } else {
                throw FaceError(l.line, "unknown key '" + l.key + "' in [probe] (keys: polls, write)");
            }
        }
        for (const ConfiguredPort& p : input.ports)
            for (const SectionLine& l : p.lines)
                if (l.value.empty()) throw FaceError(l.line, "probe_note of port '" + p.name + "' is empty");
        if (input.flag) s.label = *input.flag;
        return std::make_unique<ProbeSetup>(std::move(s), input.section.given() || input.flag.has_value());
    }
    std::optional<FaceDocument> document(FaceRun& run) const override {
        std::string text = "probe of";
        run.withPorts([&](std::span<PortHandle* const> ports) {
            for (const PortHandle* p : ports) text += " " + p->name();
        });
        return FaceDocument {"text/plain", text};
    }
};

}  // namespace

namespace vxhost::probe {

const FaceModule& module() {
    static const ProbeModule probe;
    return probe;
}

}  // namespace vxhost::probe
