#include "web_state.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "forms.h"
#include "results.h"
#include "web_streams.h"

namespace vxhost {

namespace {

WebJson isoTime(Clock::time_point t) { return t == Clock::time_point {} ? WebJson(nullptr) : WebJson(formatIsoTime(t)); }

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string dumpJson(const WebJson& json) { return json.dump(-1, ' ', false, WebJson::error_handler_t::replace); }

WebJson webValueJson(ValueKind kind, const Value& value) {
    // Numbers as the poll records give them; texts as they are (the dump
    // mends what is not UTF-8).
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return jsonValue(kind, value);
}

WebJson webPointValueJson(const std::optional<PointValue>& value) {
    if (!value) return nullptr;
    return std::visit(Overloaded {
                          [](bool b) { return WebJson(b); },
                          [](std::int64_t n) { return WebJson(n); },
                          [](double d) { return std::isfinite(d) ? WebJson(d) : WebJson(nullptr); },
                          [](const std::string& text) { return WebJson(text); },
                      },
                      *value);
}

WebJson webPointJson(const PointInfo& info, const PointReading& r, bool whole) {
    WebJson j {{"name", info.name}};
    if (whole) {
        j["type"] = info.typeName;
        j["unit"] = info.unit;
        j["description"] = info.description;
        j["writable"] = info.writable;
    }
    j["value"] = webPointValueJson(r.value);
    j["quality"] = pointQualityName(r.quality);
    j["last_good"] = isoTime(r.goodTime);
    j["reason"] = r.reason.empty() ? WebJson(nullptr) : WebJson(r.reason);
    return j;
}

WebJson webTraceJson(const TraceFrame& frame) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    std::string ascii;
    hex.reserve(frame.bytes.size() * 3);
    ascii.reserve(frame.bytes.size());
    for (std::uint8_t b : frame.bytes) {
        if (!hex.empty()) hex += ' ';
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
        ascii += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
    }
    return WebJson {{"time", formatIsoTime(frame.time)},
                    {"port", frame.port},
                    {"direction", frame.direction},
                    {"hex", std::move(hex)},
                    {"ascii", std::move(ascii)}};
}

WebJson webWriteJson(const WriteReport& w) {
    return WebJson {{"time", isoTime(w.start)},
                    {"port", w.port},
                    {"write", w.what},
                    {"result", w.result},
                    {"meaning", resultMeaning(w.result)},
                    {"error", resultHasErrorText(w.result) ? WebJson(w.error) : WebJson(nullptr)},
                    {"warning", w.warning.empty() ? WebJson(nullptr) : WebJson(w.warning)}};
}

bool webWrites(const PortHandle& port) {
    const std::string* v = port.info().entry("web_writes");
    return v && *v == "yes";
}

WebState::WebState(std::vector<PortHandle*> ports) : ports_(std::move(ports)), state_(ports_.size()) {}

void WebState::replacePorts(std::vector<PortHandle*> ports) {
    std::vector<PortState> state(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (std::size_t old = indexOf(ports[i]); old < ports_.size()) state[i] = std::move(state_[old]);
    ports_ = std::move(ports);
    state_ = std::move(state);
}

std::size_t WebState::indexOf(const PortHandle* port) const {
    for (std::size_t i = 0; i < ports_.size(); ++i)
        if (ports_[i] == port) return i;
    return ports_.size();
}

PortHandle* WebState::findPort(std::string_view name) const {
    for (PortHandle* p : ports_)
        if (p->name() == name) return p;
    return nullptr;
}

void WebState::applyPoll(const WebPoll& event, std::map<std::pair<std::size_t, std::size_t>, Touched>* touched) {
    std::size_t i = indexOf(event.port);
    if (i == ports_.size()) return;
    const PollReport& poll = event.poll;
    // Scan methods are numbered by their place.
    const auto k = static_cast<std::size_t>(poll.method);
    if (poll.method < 0 || k >= ports_[i]->info().methods.size()) return;
    PortState& port = state_[i];
    port.cycle = std::max(port.cycle, poll.cycle);
    Touched* t = touched ? &(*touched)[{i, k}] : nullptr;
    if (t) ++t->polls;
    for (const ValueChange& c : poll.changes) {
        std::pair<int, int> key {static_cast<int>(c.kind), c.address};
        Cell& cell = port.cells[key];
        cell.value = webValueJson(c.kind, c.value);
        cell.method = static_cast<int>(k);
        cell.changedCycle = poll.cycle;
        if (t) t->changes[key] = cell.value;
    }
}

void WebState::apply(const WebArrivals& arrivals, std::string* events) {
    std::map<std::pair<std::size_t, std::size_t>, Touched> touched;
    std::map<std::size_t, std::pair<WebCycleMark, long>> cycles;  // port -> (last cycle, cycles)
    auto add = [&](std::string_view name, const WebJson& json) {
        if (events) *events += streamEvent(name, dumpJson(json));
    };
    for (const WebEvent& event : arrivals.events) {
        std::visit(Overloaded {
                       [&](const WebPoll& poll) { applyPoll(poll, events ? &touched : nullptr); },
                       [&](const WebCycleMark& cycle) {
                           std::size_t i = indexOf(cycle.port);
                           if (i == ports_.size()) return;
                           auto& [last, count] = cycles[i];
                           last = cycle;
                           ++count;
                       },
                       [&](const WebWrite& write) { add("write", webWriteJson(write.write)); },
                       [&](const WebLineMark& line) {
                           std::size_t i = indexOf(line.port);
                           if (i == ports_.size()) return;
                           state_[i].line = LineState {line.open, line.text, line.time};
                           add("line", WebJson {{"port", ports_[i]->name()}, {"open", line.open}, {"text", line.text},
                                                {"time", isoTime(line.time)}});
                       },
                   },
                   event);
    }
    for (const WebFrame& f : arrivals.frames) {
        traffic_.push_back(f);
        if (traffic_.size() > kWebTrafficKept) traffic_.pop_front();
    }
    if (!events) return;
    for (const auto& [where, t] : touched) {
        const auto [i, k] = where;
        WebJson j {{"port", ports_[i]->name()}, {"no", ports_[i]->info().number}};
        WebJson method = methodJson(i, k);
        for (auto& [key, value] : method.items()) j[key] = std::move(value);
        j["polls"] = t.polls;
        WebJson values = WebJson::array();
        for (const auto& [cell, value] : t.changes)
            values.push_back({{"buffer", valueKindName(static_cast<ValueKind>(cell.first))}, {"address", cell.second}, {"value", value}});
        j["values"] = std::move(values);
        j["points"] = pointsJson(i, static_cast<int>(k), false);
        add("poll", j);
    }
    for (const auto& [i, c] : cycles)
        add("cycle", WebJson {{"port", ports_[i]->name()}, {"no", ports_[i]->info().number}, {"cycle", c.first.cycle},
                              {"time", isoTime(c.first.time)}, {"cycles", c.second}});
    for (const WebFrame& f : arrivals.frames) add("trace", webTraceJson({f.time, f.port, f.direction, f.bytes}));
    if (arrivals.framesLeftOut > 0) add("skipped", WebJson {{"frames", arrivals.framesLeftOut}});
}

WebJson WebState::methodJson(std::size_t i, std::size_t k) const {
    const MethodInfo& def = ports_[i]->info().methods[k];
    const MethodTally& m = ports_[i]->tally().method(k);
    const int result = m.lastResult();
    bool lineDown = state_[i].line && !state_[i].line->open;
    WebJson row {{"method", def.index},
                 {"name", def.stationName},
                 {"station", def.station},
                 {"kind", def.kind},
                 {"buffer", valueKindName(def.buffer)},
                 {"address", def.readAddress},
                 {"buffer_address", def.bufAddress},
                 {"count", def.readSize}};
    if (result == 0) {
        row["result"] = nullptr;
        row["meaning"] = nullptr;
    } else {
        row["result"] = result;
        row["meaning"] = resultMeaning(result);
    }
    row["error"] = resultHasErrorText(result) ? WebJson(m.lastError()) : WebJson(nullptr);
    row["ok"] = m.ok();
    row["failed"] = m.failed();
    row["cycle"] = m.lastCycle();
    row["time"] = isoTime(m.lastPoll());
    row["last_ok"] = isoTime(m.lastGood());
    // Its values are those of now only while its last poll succeeded on an open line.
    row["current"] = result == kResultDone && !lineDown;
    return row;
}

WebJson WebState::lineJson(std::size_t i) const {
    const auto& line = state_[i].line;
    if (!line) return nullptr;
    return WebJson {{"open", line->open}, {"text", line->text}, {"since", isoTime(line->since)}};
}

WebJson WebState::portJson(std::size_t i) const {
    const PortInfo& info = ports_[i]->info();
    WebJson methods = WebJson::array();
    for (std::size_t k = 0; k < info.methods.size(); ++k) methods.push_back(methodJson(i, k));
    // Whether the points come from a point list, or are the cells named.
    const std::vector<PointInfo>& points = ports_[i]->points().list();
    const bool pointList = std::any_of(points.begin(), points.end(), [](const PointInfo& p) { return !p.generated; });
    return WebJson {{"port", info.name},    {"no", info.number},         {"driver", info.title},
                    {"device", info.device}, {"line", lineJson(i)},       {"cycle", state_[i].cycle},
                    {"writes", webWrites(*ports_[i])}, {"point_list", pointList}, {"methods", std::move(methods)}};
}

WebJson WebState::cellsJson(std::size_t i) const {
    const PortState& port = state_[i];
    WebJson values = WebJson::array();
    for (const auto& [key, cell] : port.cells) {
        const auto k = static_cast<std::size_t>(cell.method);
        bool changed = cell.changedCycle == ports_[i]->tally().method(k).lastCycle();
        values.push_back({{"buffer", valueKindName(static_cast<ValueKind>(key.first))},
                          {"address", key.second},
                          {"value", cell.value},
                          {"method", ports_[i]->info().methods[k].index},
                          {"changed", changed}});
    }
    return values;
}

WebJson WebState::pointsJson(std::size_t i, int method, bool whole) const {
    const PortPoints& points = ports_[i]->points();
    const std::vector<PointInfo>& list = points.list();
    WebJson out = WebJson::array();
    points.read([&](std::size_t k, const PointReading& r) {
        const PointInfo& p = list[k];
        if (method >= 0 && std::find(p.methods.begin(), p.methods.end(), method) == p.methods.end()) return;
        out.push_back(webPointJson(p, r, whole));
    });
    return out;
}

WebJson WebState::portsJson() const {
    WebJson ports = WebJson::array();
    for (std::size_t i = 0; i < ports_.size(); ++i) ports.push_back(portJson(i));
    return ports;
}

std::optional<WebJson> WebState::valuesJson(std::string_view name) const {
    std::size_t i = indexOf(findPort(name));
    if (i == ports_.size()) return std::nullopt;
    return WebJson {{"port", ports_[i]->name()}, {"cycle", state_[i].cycle}, {"values", cellsJson(i)},
                    {"points", pointsJson(i, -1, true)}};
}

WebJson WebState::snapshotJson() const {
    WebJson ports = WebJson::array();
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        WebJson port = portJson(i);
        port["values"] = cellsJson(i);
        port["points"] = pointsJson(i, -1, true);
        ports.push_back(std::move(port));
    }
    WebJson traffic = WebJson::array();
    for (const WebFrame& f : traffic_) traffic.push_back(webTraceJson({f.time, f.port, f.direction, f.bytes}));
    return WebJson {{"time", formatIsoTime(Clock::now())}, {"ports", std::move(ports)}, {"traffic", std::move(traffic)}};
}

}  // namespace vxhost
