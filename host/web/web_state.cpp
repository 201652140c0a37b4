#include "web_state.h"

#include <variant>

#include "format.h"
#include "vx_protocol.h"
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

WebState::WebState(std::vector<WebPortInfo> ports) : info_(std::move(ports)), state_(info_.size()) {
    for (std::size_t i = 0; i < info_.size(); ++i) state_[i].methods.resize(info_[i].methods.size());
}

void WebState::replacePorts(std::vector<WebPortInfo> ports) {
    std::vector<PortState> state(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        std::size_t old = indexOf(ports[i].name);
        if (old < info_.size() && info_[old] == ports[i])
            state[i] = std::move(state_[old]);
        else
            state[i].methods.resize(ports[i].methods.size());
    }
    info_ = std::move(ports);
    state_ = std::move(state);
}

std::size_t WebState::indexOf(std::string_view port) const {
    for (std::size_t i = 0; i < info_.size(); ++i)
        if (info_[i].name == port) return i;
    return info_.size();
}

std::size_t WebState::methodPlace(std::size_t port, int index) const {
    const auto& methods = info_[port].methods;
    for (std::size_t k = 0; k < methods.size(); ++k)
        if (methods[k].index == index) return k;
    return methods.size();
}

const WebPortInfo* WebState::findPort(std::string_view name) const {
    std::size_t i = indexOf(name);
    return i < info_.size() ? &info_[i] : nullptr;
}

void WebState::applyPoll(const PollReport& poll, std::map<std::pair<std::size_t, std::size_t>, Touched>* touched) {
    std::size_t i = indexOf(poll.port);
    if (i == info_.size()) return;
    std::size_t k = methodPlace(i, poll.method);
    if (k == info_[i].methods.size()) return;
    PortState& port = state_[i];
    port.cycle = std::max(port.cycle, poll.cycle);
    MethodState& m = port.methods[k];
    m.result = poll.result;
    m.error = resultHasErrorText(poll.result) ? poll.error : std::string();
    (poll.result == VX_RESULT_DONE ? m.ok : m.failed) += 1;
    m.lastCycle = poll.cycle;
    m.time = poll.start;
    if (poll.result == VX_RESULT_DONE) m.lastOk = poll.start;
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
                       [&](const PollReport& poll) { applyPoll(poll, events ? &touched : nullptr); },
                       [&](const WebCycleMark& cycle) {
                           std::size_t i = indexOf(cycle.port);
                           if (i == info_.size()) return;
                           auto& [last, count] = cycles[i];
                           last = cycle;
                           ++count;
                       },
                       [&](const WriteReport& write) { add("write", webWriteJson(write)); },
                       [&](const WebLineMark& line) {
                           std::size_t i = indexOf(line.port);
                           if (i == info_.size()) return;
                           state_[i].line = LineState {line.open, line.text, line.time};
                           add("line", WebJson {{"port", line.port}, {"open", line.open}, {"text", line.text},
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
        WebJson j {{"port", info_[i].name}, {"no", info_[i].number}};
        WebJson method = methodJson(i, k);
        for (auto& [key, value] : method.items()) j[key] = std::move(value);
        j["polls"] = t.polls;
        WebJson values = WebJson::array();
        for (const auto& [cell, value] : t.changes)
            values.push_back({{"buffer", valueKindName(static_cast<ValueKind>(cell.first))}, {"address", cell.second}, {"value", value}});
        j["values"] = std::move(values);
        add("poll", j);
    }
    for (const auto& [i, c] : cycles)
        add("cycle", WebJson {{"port", info_[i].name}, {"no", info_[i].number}, {"cycle", c.first.cycle},
                              {"time", isoTime(c.first.time)}, {"cycles", c.second}});
    for (const WebFrame& f : arrivals.frames) add("trace", webTraceJson({f.time, f.port, f.direction, f.bytes}));
    if (arrivals.framesLeftOut > 0) add("skipped", WebJson {{"frames", arrivals.framesLeftOut}});
}

WebJson WebState::methodJson(std::size_t i, std::size_t k) const {
    const WebPortInfo::Method& def = info_[i].methods[k];
    const MethodState& m = state_[i].methods[k];
    bool lineDown = state_[i].line && !state_[i].line->open;
    WebJson row {{"method", def.index},
                 {"name", def.stationName},
                 {"station", def.station},
                 {"kind", def.kind},
                 {"buffer", valueKindName(def.buffer)},
                 {"address", def.readAddress},
                 {"buffer_address", def.bufAddress},
                 {"count", def.readSize}};
    if (m.result == 0) {
        row["result"] = nullptr;
        row["meaning"] = nullptr;
    } else {
        row["result"] = m.result;
        row["meaning"] = resultMeaning(m.result);
    }
    row["error"] = resultHasErrorText(m.result) ? WebJson(m.error) : WebJson(nullptr);
    row["ok"] = m.ok;
    row["failed"] = m.failed;
    row["cycle"] = m.lastCycle;
    row["time"] = isoTime(m.time);
    row["last_ok"] = isoTime(m.lastOk);
    // Its values are those of now only while its last poll succeeded on an open line.
    row["current"] = m.result == VX_RESULT_DONE && !lineDown;
    return row;
}

WebJson WebState::lineJson(std::size_t i) const {
    const auto& line = state_[i].line;
    if (!line) return nullptr;
    return WebJson {{"open", line->open}, {"text", line->text}, {"since", isoTime(line->since)}};
}

WebJson WebState::portJson(std::size_t i) const {
    const WebPortInfo& info = info_[i];
    WebJson methods = WebJson::array();
    for (std::size_t k = 0; k < info.methods.size(); ++k) methods.push_back(methodJson(i, k));
    return WebJson {{"port", info.name},    {"no", info.number},         {"driver", info.driver},
                    {"device", info.device}, {"line", lineJson(i)},       {"cycle", state_[i].cycle},
                    {"writes", info.writes}, {"methods", std::move(methods)}};
}

WebJson WebState::cellsJson(std::size_t i) const {
    const PortState& port = state_[i];
    WebJson values = WebJson::array();
    for (const auto& [key, cell] : port.cells) {
        const auto k = static_cast<std::size_t>(cell.method);
        bool changed = cell.changedCycle == port.methods[k].lastCycle;
        values.push_back({{"buffer", valueKindName(static_cast<ValueKind>(key.first))},
                          {"address", key.second},
                          {"value", cell.value},
                          {"method", info_[i].methods[k].index},
                          {"changed", changed}});
    }
    return values;
}

WebJson WebState::portsJson() const {
    WebJson ports = WebJson::array();
    for (std::size_t i = 0; i < info_.size(); ++i) ports.push_back(portJson(i));
    return ports;
}

std::optional<WebJson> WebState::valuesJson(std::string_view name) const {
    std::size_t i = indexOf(name);
    if (i == info_.size()) return std::nullopt;
    return WebJson {{"port", info_[i].name}, {"cycle", state_[i].cycle}, {"values", cellsJson(i)}};
}

WebJson WebState::snapshotJson() const {
    WebJson ports = WebJson::array();
    for (std::size_t i = 0; i < info_.size(); ++i) {
        WebJson port = portJson(i);
        port["values"] = cellsJson(i);
        ports.push_back(std::move(port));
    }
    WebJson traffic = WebJson::array();
    for (const WebFrame& f : traffic_) traffic.push_back(webTraceJson({f.time, f.port, f.direction, f.bytes}));
    return WebJson {{"time", formatIsoTime(Clock::now())}, {"ports", std::move(ports)}, {"traffic", std::move(traffic)}};
}

}  // namespace vxhost
