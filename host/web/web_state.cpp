#include "web_state.h"

#include <variant>

#include "format.h"
#include "vx_protocol.h"

namespace vxhost {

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
    return WebJson {{"time", formatTime(frame.time)},
                    {"port", frame.port},
                    {"direction", frame.direction},
                    {"hex", std::move(hex)},
                    {"ascii", std::move(ascii)}};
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

const WebPortInfo* WebState::findPort(std::string_view name) const {
    std::size_t i = indexOf(name);
    return i < info_.size() ? &info_[i] : nullptr;
}

void WebState::applyPoll(const PollReport& poll) {
    std::size_t i = indexOf(poll.port);
    if (i == info_.size()) return;
    PortState& port = state_[i];
    if (poll.method < 0 || static_cast<std::size_t>(poll.method) >= port.methods.size()) return;
    port.cycle = std::max(port.cycle, poll.cycle);
    MethodState& m = port.methods[static_cast<std::size_t>(poll.method)];
    m.result = poll.result;
    m.error = resultHasErrorText(poll.result) ? poll.error : std::string();
    (poll.result == VX_RESULT_DONE ? m.ok : m.failed) += 1;
    m.lastCycle = poll.cycle;
    m.time = formatTime(poll.start);
    for (const ValueChange& c : poll.changes) {
        Cell& cell = port.cells[{static_cast<int>(c.kind), c.address}];
        cell.value = webValueJson(c.kind, c.value);
        cell.method = poll.method;
        cell.changedCycle = poll.cycle;
    }
}

void WebState::applyLine(const LineEvent& line) {
    std::size_t i = indexOf(line.port);
    if (i < info_.size()) state_[i].line.emplace(line.open, std::string(line.text));
}

void WebState::applyTrace(WebJson frame) {
    traffic_.push_back(std::move(frame));
    while (traffic_.size() > kWebTrafficKept) traffic_.pop_front();
}

WebJson WebState::portJson(std::size_t i) const {
    const WebPortInfo& info = info_[i];
    const PortState& port = state_[i];
    WebJson methods = WebJson::array();
    for (std::size_t k = 0; k < info.methods.size(); ++k) {
        const WebPortInfo::Method& def = info.methods[k];
        const MethodState& m = port.methods[k];
        WebJson row {{"method", def.index}, {"name", def.stationName}, {"station", def.station}, {"type", def.dataType}};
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
        row["time"] = m.time.empty() ? WebJson(nullptr) : WebJson(m.time);
        methods.push_back(std::move(row));
    }
    WebJson line = nullptr;
    if (port.line) line = WebJson {{"open", port.line->first}, {"text", port.line->second}};
    return WebJson {{"port", info.name},   {"no", info.number},    {"driver", info.driver},
                    {"device", info.device}, {"line", std::move(line)}, {"cycle", port.cycle},
                    {"writes", info.writes}, {"methods", std::move(methods)}};
}

WebJson WebState::cellsJson(std::size_t i) const {
    const PortState& port = state_[i];
    WebJson values = WebJson::array();
    for (const auto& [key, cell] : port.cells) {
        bool changed = cell.changedCycle == port.methods[static_cast<std::size_t>(cell.method)].lastCycle;
        values.push_back({{"buffer", valueKindName(static_cast<ValueKind>(key.first))},
                          {"address", key.second},
                          {"value", cell.value},
                          {"method", cell.method},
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
    for (const WebJson& frame : traffic_) traffic.push_back(frame);
    return WebJson {{"ports", std::move(ports)}, {"traffic", std::move(traffic)}};
}

}  // namespace vxhost
