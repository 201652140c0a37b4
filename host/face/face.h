// A face of vxhost: what a run shows and takes beside polling (the web view,
// MQTT, Modbus TCP, the metrics, ...).  A face is a folder of its own and one
// row of the core's face table: its section name, its command-line flag, its
// module file and entry point.  Its module is loaded only by a run or a check
// that needs it; the entry point gives the module's FaceModule, which checks
// the face's section (the core parses none of its keys: it hands over the
// lines as the file has them) and sets the face up, and the setup starts the
// face for a run.  A face includes this folder and its own, nothing else of
// the host: what it knows of the run is run.h's.
#pragma once

#include <charconv>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "run.h"
#include "write.h"

namespace vxhost {

// One `key = value` line of the section, the value's quotes taken off.
struct SectionLine {
    std::string key;
    std::string value;
    int line = 0;
};

struct FaceSection {
    std::string name;
    int line = 0;  // the [name] line; 0: the file has no such section
    std::vector<SectionLine> lines;

    bool given() const { return line > 0; }
    // The first line of the key; null when there is none.
    const SectionLine* find(std::string_view key) const {
        for (const SectionLine& l : lines)
            if (l.key == key) return &l;
        return nullptr;
    }
};

// A port of the file, as a section's checks name it, with the lines of its
// section that give the face's own key (its row's port key).
struct ConfiguredPort {
    std::string name;
    int number = 0;
    std::vector<SectionLine> lines;
};

// What the core hands a face's module.
struct FaceInput {
    std::string file;     // the configuration, as messages name it
    std::string command;  // "poll", "demo", "check", "write-word", ...
    FaceSection section;  // the row's section, as the file has it
    std::optional<std::string> flag;  // the row's command-line flag, when given
    bool portKeys = false;            // some port has a line of the face's own key
    std::vector<ConfiguredPort> ports;
    // The rules of a write to no particular plug-in: addresses as written,
    // a bit 0 or 1.
    const WriteChecker* writes = nullptr;

    const ConfiguredPort* findPort(std::string_view name) const {
        for (const ConfiguredPort& p : ports)
            if (p.name == name) return &p;
        return nullptr;
    }
};

// A fault of the section at its line (0: of the section as a whole, or of
// what the flag gave); the core reports it as "<file>:<line>: <reason>".
class FaceError : public std::runtime_error {
public:
    FaceError(int line, const std::string& reason) : std::runtime_error(reason), line_(line) {}
    int line() const { return line_; }
    std::string reason() const { return what(); }

private:
    int line_;
};

// A command-line flag given wrong: a usage error of the command (exit status
// 2, with the command's usage).
class FaceUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A face started for a run.
class Face {
public:
    virtual ~Face() = default;
    // A reload changed the ports: these are the run's from now on, and a port
    // not among them is about to go and must no longer be used.  Told once a
    // reload, when the new ports already poll: a changed port's successor
    // (another handle of the same name) comes in the same call as the old
    // one goes, so a face never shows the run without it.  On the run's own
    // thread, while the ports poll on; the writes queued on a port that goes
    // are the run's to hand over or answer (WriteJob::allowedOn).
    virtual void portsChanged(std::span<PortHandle* const> /*ports*/) {}
    // The polls have ended (no port runs any more): stop taking requests.
    // Before the run's summary.
    virtual void stop() {}
    // After the summary: send what waits and show the face's own counts;
    // false when the face did nothing of what it is for (the run then ends
    // with exit status 1).
    virtual bool finish() { return true; }
    // The face's numbers for the faces that show the run's (FaceRun::measures);
    // from any thread, and without calling the run.
    virtual std::vector<Measure> measures() const { return {}; }
};

// Something a face's section allows that is most likely not meant.
struct FaceWarning {
    int line = 0;
    std::string text;
};

// What a face needs of the machine, each at its line of the file, for
// `vxhost check --as USER`: the files it reads, the TCP ports it listens on.
struct FaceFile {
    int line = 0;
    std::string what;  // how the check names it: "password_file"
    std::string path;
};
struct FaceListen {
    int line = 0;
    int port = 0;
};
struct FaceNeeds {
    std::vector<FaceFile> files;
    std::vector<FaceListen> listens;
};

// A face's settings, checked.
class FaceSetup {
public:
    virtual ~FaceSetup() = default;
    // Whether a run starts the face: its section or its flag asks for it.
    virtual bool wanted() const = 0;
    // What `vxhost check` shows of it, one line; empty for nothing.
    virtual std::string describe() const { return {}; }
    // What `vxhost check` warns of, at its line.
    virtual std::vector<FaceWarning> warnings() const { return {}; }
    // What it needs of the machine to run.
    virtual FaceNeeds needs() const { return {}; }
    // Starts the face, before the lines open and the ports run; a fault is a
    // std::runtime_error, and the run ends with exit status 2.
    virtual std::unique_ptr<Face> start(FaceRun& run) = 0;
};

class FaceModule {
public:
    // Checks the section and the flag; throws FaceError or FaceUsageError.
    virtual std::unique_ptr<FaceSetup> setup(const FaceInput& input) const = 0;
    // The face's document, for another face to serve; none unless it has one.
    virtual std::optional<FaceDocument> document(FaceRun& /*run*/) const { return std::nullopt; }

protected:
    ~FaceModule() = default;
};

// The entry point a face's module exports, by the name its row gives.
using FaceEntry = const FaceModule& (*)();
#define VXHOST_FACE_ENTRY(name) extern "C" __attribute__((visibility("default"))) const ::vxhost::FaceModule& name()

// A section key's whole number, min .. max; throws std::invalid_argument
// naming the key and the range otherwise.
inline long long settingNumber(std::string_view key, std::string_view value, long long min, long long max) {
    long long v = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (value.empty() || ec != std::errc {} || end != value.data() + value.size() || v < min || v > max)
        throw std::invalid_argument("value of '" + std::string(key) + "' must be a whole number between " +
                                    std::to_string(min) + " and " + std::to_string(max) + ", got '" +
                                    std::string(value) + "'");
    return v;
}

// Refuses a key given on two lines, unless it is one of `repeatable` (each
// of its lines one entry): a FaceError at the second line.
inline void refuseRepeatedKeys(const FaceSection& section, std::initializer_list<std::string_view> repeatable = {}) {
    for (std::size_t i = 0; i < section.lines.size(); ++i) {
        const SectionLine& l = section.lines[i];
        bool many = false;
        for (std::string_view r : repeatable) many = many || r == l.key;
        if (many) continue;
        for (std::size_t k = 0; k < i; ++k)
            if (section.lines[k].key == l.key)
                throw FaceError(l.line, "key '" + l.key + "' given twice (first at line " +
                                            std::to_string(section.lines[k].line) + ")");
    }
}

}  // namespace vxhost
