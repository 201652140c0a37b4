// A port as a face knows it: a handle the run hands out (FaceRun), valid
// until the face is told the port is gone (Face::portsChanged).  What is
// fixed for the port's life is plain data (PortInfo); what changes is read
// through the handle: the tally, the values and points, and the rules its
// writes follow.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "points.h"
#include "port_values.h"
#include "tally.h"
#include "values.h"
#include "write.h"

namespace vxhost {

// One scan method as the port's file gives it.
struct MethodInfo {
    int index = 0;
    std::string stationName;
    unsigned station = 0;
    std::string kind;  // its data type, the kind text the plug-in reads
    ValueKind buffer = ValueKind::Word;  // the buffer its value type names
    unsigned long readAddress = 0;
    unsigned bufAddress = 0;  // its first cell
    unsigned readSize = 0;    // its cells
    bool operator==(const MethodInfo&) const = default;
};

struct PortInfo {
    std::string name;
    int number = 0;       // the "no" key
    std::string title;    // the plug-in's title
    std::string version;  // the interface version the plug-in reports, "9.0"
    std::string device;   // its line as the file names it ("/dev/ttyS0", "tcp://host:4001")
    std::string framing;  // "9600 8N1"
    std::vector<MethodInfo> methods;
    std::array<int, kValueKindCount> bufferSizes {};
    // The section's `key = value` lines as written (the host's keys and the
    // plug-in's, quotes taken off), for a face that has a key of its own
    // there (the web view's web_writes).
    std::vector<std::pair<std::string, std::string>> entries;
    // How long a write may wait for this port: its poll in progress
    // (at most twice the read time-out and 5 s), then its own time-outs.
    std::chrono::milliseconds writeWait {0};

    // The value of a key; null when the section has none.
    const std::string* entry(std::string_view key) const {
        for (const auto& [k, v] : entries)
            if (k == key) return &v;
        return nullptr;
    }
    bool operator==(const PortInfo&) const = default;
};

class PortHandle {
public:
    virtual const PortInfo& info() const = 0;
    virtual const PortTally& tally() const = 0;
    virtual const PortValues& values() const = 0;
    // Its points (points.h): the list, and each point as its last poll left it.
    virtual const PortPoints& points() const = 0;
    // The rules a write to this port follows (its plug-in's).
    virtual const WriteChecker& writes() const = 0;

    const std::string& name() const { return info().name; }

protected:
    ~PortHandle() = default;
};

}  // namespace vxhost
