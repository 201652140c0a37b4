// What the web view knows of a run, kept on the view's own thread from what
// the polling threads left in the inbox: per port its line, cycle and every
// value stored so far with the scan method that stored it; and the latest
// frames of line traffic.  Each scan method's last result, its ok and failed
// counts and the time of its last good poll are its port's tally.  Renders
// the JSON of the endpoints, of the stream's first record and of the
// stream's batches, with the names and ISO 8601 times of the JSON records.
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

#include "port_handle.h"
#include "reports.h"
#include "values.h"
#include "web_inbox.h"

namespace vxhost {

using WebJson = nlohmann::ordered_json;

// Text as JSON keeps it: invalid UTF-8 bytes become U+FFFD.
std::string dumpJson(const WebJson& json);
// A cell value as JSON: numbers as the poll records give them (a FLOAT cell in
// the shortest form of its single-precision value), non-finite ones as null.
WebJson webValueJson(ValueKind kind, const Value& value);
// A point's value as JSON: true/false, a whole number, a number (null when
// not finite), a text; null for none (a bad point).
WebJson webPointValueJson(const std::optional<PointValue>& value);
// A point as the page shows it: its name, value, quality, the time of its
// last good value and why it is not good; with `whole`, also what is fixed
// for the port's life (type, unit, description, whether it takes writes).
WebJson webPointJson(const PointInfo& info, const PointReading& reading, bool whole);
// One traffic frame: time, port, direction, the bytes in hex and as ASCII
// (a '.' for each byte that is not printable).
WebJson webTraceJson(const TraceFrame& frame);
// A write record as the stream and the write endpoint give it.
WebJson webWriteJson(const WriteReport& write);

// Whether the port's file lets the web view write to it (web_writes = yes).
bool webWrites(const PortHandle& port);

class WebState {
public:
    explicit WebState(std::vector<PortHandle*> ports);
    // A reload's new set of ports: what is known of a port that stays (the
    // same handle) is kept; a changed or added port starts afresh.
    void replacePorts(std::vector<PortHandle*> ports);

    // Takes in what came; with `events`, also adds what the streams are to
    // send of it, as text/event-stream events: the line changes and writes
    // in order, then one "poll" record per scan method polled (its state, the
    // values its polls changed, `polls` telling how many it stands for, and
    // its points as they are now),
    // one "cycle" record per port, and the traffic frames ("skipped" counts
    // the frames left out).
    void apply(const WebArrivals& arrivals, std::string* events = nullptr);

    // A port by the name a page gives; null for none.
    PortHandle* findPort(std::string_view name) const;
    const std::vector<PortHandle*>& ports() const { return ports_; }

    // GET /api/ports: every port with its line, cycle and scan methods.
    WebJson portsJson() const;
    // GET /api/ports/<port>/values (the cells, and the points whole);
    // nullopt for an unknown port.
    std::optional<WebJson> valuesJson(std::string_view port) const;
    // The first record of the event stream: the time, the ports with their
    // values and points, and the latest traffic.
    WebJson snapshotJson() const;

private:
    struct Cell {
        WebJson value;
        int method = 0;  // the place of the scan method that last changed it
        long changedCycle = 0;
    };
    struct LineState {
        bool open = false;
        std::string text;
        Clock::time_point since {};
    };
    struct PortState {
        std::optional<LineState> line;
        long cycle = 0;
        std::map<std::pair<int, int>, Cell> cells;  // (buffer kind, address)
    };
    // What a batch did to one scan method, for its "poll" record.
    struct Touched {
        long polls = 0;
        std::map<std::pair<int, int>, WebJson> changes;
    };

    // The place of a port by its handle; ports_.size() for one not shown.
    std::size_t indexOf(const PortHandle* port) const;
    void applyPoll(const WebPoll& poll, std::map<std::pair<std::size_t, std::size_t>, Touched>* touched);
    WebJson methodJson(std::size_t port, std::size_t method) const;
    WebJson lineJson(std::size_t port) const;
    WebJson portJson(std::size_t i) const;
    WebJson cellsJson(std::size_t i) const;
    // The port's points, all of them (`method` < 0) or those a scan method stores.
    WebJson pointsJson(std::size_t i, int method, bool whole) const;

    std::vector<PortHandle*> ports_;
    std::vector<PortState> state_;
    std::deque<WebFrame> traffic_;
};

}  // namespace vxhost
