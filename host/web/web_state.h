// What the web view knows of a run, kept from the poll records, the line
// changes and the traffic as they come: per port its line, cycle, each scan
// method's last result with its ok and failed counts, and every value stored
// so far with the cycle it last changed in; and the latest frames of line
// traffic.  Renders the JSON of the endpoints and of the stream's first
// record.  Not locked: its owner keeps it behind one mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "poll_observer.h"
#include "report.h"
#include "write_request.h"

namespace vxhost {

using WebJson = nlohmann::ordered_json;

// How many of the latest traffic frames a newly opened page is given.
inline constexpr std::size_t kWebTrafficKept = 200;

// A port as the web view shows it, fixed for the run.
struct WebPortInfo {
    struct Method {
        int index = 0;
        std::string stationName;
        unsigned station = 0;
        std::string dataType;
    };
    std::string name;
    int number = 0;
    std::string driver;  // the plug-in's title
    std::string device;
    bool writes = false;  // the file lets the web view write to it
    std::vector<Method> methods;
    WriteTarget target;  // what the write checks need of its plug-in
};

// Text as JSON keeps it: invalid UTF-8 bytes become U+FFFD.
std::string dumpJson(const WebJson& json);
// A cell value as JSON: numbers as the poll records give them (a FLOAT cell in
// the shortest form of its single-precision value), non-finite ones as null.
WebJson webValueJson(ValueKind kind, const Value& value);
// One traffic frame: time, port, direction, the bytes in hex and as ASCII
// (a '.' for each byte that is not printable).
WebJson webTraceJson(const TraceFrame& frame);

class WebState {
public:
    explicit WebState(std::vector<WebPortInfo> ports);

    void applyPoll(const PollReport& poll);
    void applyLine(const LineEvent& line);
    void applyTrace(WebJson frame);

    const WebPortInfo* findPort(std::string_view name) const;
    const std::vector<WebPortInfo>& ports() const { return info_; }

    // GET /api/ports: every port with its line, cycle and scan methods.
    WebJson portsJson() const;
    // GET /api/ports/<port>/values; nullopt for an unknown port.
    std::optional<WebJson> valuesJson(std::string_view port) const;
    // The first record of the event stream: the ports with their values, and
    // the latest traffic.
    WebJson snapshotJson() const;

private:
    struct MethodState {
        int result = 0;  // 0: not polled yet
        std::string error;
        long ok = 0;
        long failed = 0;
        long lastCycle = 0;
        std::string time;
    };
    struct Cell {
        WebJson value;
        int method = 0;  // the scan method that last changed it
        long changedCycle = 0;
    };
    struct PortState {
        std::optional<std::pair<bool, std::string>> line;  // open, device or reason
        long cycle = 0;
        std::vector<MethodState> methods;
        std::map<std::pair<int, int>, Cell> cells;  // (buffer kind, address)
    };

    std::size_t indexOf(std::string_view port) const;
    WebJson portJson(std::size_t i) const;
    WebJson cellsJson(std::size_t i) const;

    std::vector<WebPortInfo> info_;
    std::vector<PortState> state_;
    std::deque<WebJson> traffic_;
};

}  // namespace vxhost
