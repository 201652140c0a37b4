#include "format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "json_line.h"
#include "write_request.h"
#include "vx_protocol.h"

namespace vxhost {
namespace {

// Values printed per line of a run of consecutive addresses.
constexpr std::size_t kValuesPerLine = 8;


std::string pad(std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

void appendChanges(std::string& out, std::vector<ValueChange> changes) {
    std::stable_sort(changes.begin(), changes.end(), [](const ValueChange& a, const ValueChange& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.address < b.address;
    });
    std::size_t i = 0;
    while (i < changes.size()) {
        // A run: same buffer, consecutive addresses, at most kValuesPerLine values.
        std::size_t j = i + 1;
        while (j < changes.size() && j - i < kValuesPerLine && changes[j].kind == changes[i].kind &&
               changes[j].address == changes[j - 1].address + 1)
            ++j;
        out += "      ";
        out += valueKindName(changes[i].kind);
        out += "[" + std::to_string(changes[i].address);
        if (j - i > 1) out += ".." + std::to_string(changes[j - 1].address);
        out += "] =";
        for (std::size_t k = i; k < j; ++k) out += " " + formatValue(changes[k].kind, changes[k].value);
        out += "\n";
        i = j;
    }
}

nlohmann::ordered_json valuesJson(const std::vector<ValueChange>& changes) {
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (const ValueChange& c : changes)
        values.push_back({{"buffer", valueKindName(c.kind)}, {"address", c.address}, {"value", jsonValue(c.kind, c.value)}});
    return values;
}

}  // namespace

std::string formatTime(Clock::time_point t) {
    std::time_t secs = Clock::to_time_t(t);
    std::tm tm {};
    ::localtime_r(&secs, &tm);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    std::array<char, 32> buf {};
    std::snprintf(buf.data(), buf.size(), "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms < 0 ? ms + 1000 : ms));
    return buf.data();
}

std::string formatResult(int result, std::string_view error) {
    std::string s = std::to_string(result) + " " + std::string(resultMeaning(result));
    if (resultHasErrorText(result)) s += ": " + std::string(error);
    return s;
}

std::string formatCycleText(const CycleReport& cycle) {
    std::string out = "cycle " + std::to_string(cycle.cycle) + "  port " + cycle.port + " (no " +
                      std::to_string(cycle.portNumber) + ", " + cycle.driverTitle + ", " + cycle.device +
                      (cycle.framing.empty() ? "" : " " + cycle.framing) + ")  " + formatTime(cycle.time) +
                      (cycle.line == LineState::Open ? "" : "  line " + std::string(lineStateName(cycle.line))) + "\n";
    if (cycle.polls.empty()) out += "  (no scan methods)\n";
    for (const PollReport& p : cycle.polls) {
        out += "  #" + pad(std::to_string(p.method), 3) + pad(p.stationName, 20) + " st " +
               pad(std::to_string(p.station), 5) + " " + pad(p.dataType, 12) + " " +
               indentContinuation(formatResult(p.result, p.error), "        ") + "\n";
        appendChanges(out, p.changes);
        if (p.refused) out += "      refused stores: " + std::to_string(p.refused) + " (address outside the buffer)\n";
    }
    return out;
}

namespace {

nlohmann::ordered_json errorJson(int result, const std::string& error) {
    return resultHasErrorText(result) ? nlohmann::ordered_json(jsonText(error)) : nlohmann::ordered_json(nullptr);
}

std::string dumpLine(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

double roundedMs(double ms) { return std::round(ms * 1000.0) / 1000.0; }

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace

std::string formatWriteJson(const WriteReport& w) {
    static constexpr const char* kOperations[] = {"bit", "word", "block"};
    nlohmann::ordered_json j {
        {"time", formatIsoTime(w.start)},
        {"duration_ms", roundedMs(w.durationMs)},
        {"port", jsonText(w.port)},
        {"write", kOperations[static_cast<int>(w.operation)]},
        {"station", w.station},
        {"address", w.address},
        {"address_hex", hexAddress(w.address)},
        {"address_read", w.addressRead.value_or(w.address)},
    };
    if (w.operation == WriteOperation::Block) {
        j["data"] = hexBytes(w.data);
        j["size"] = w.blockSize;
        j["type"] = w.blockType;
    } else {
        j["value"] = jsonValue(ValueKind::Double, Value {w.value});
    }
    j["kind"] = jsonText(w.kind);
    j["mode"] = w.mode;
    j["result"] = w.result;
    j["meaning"] = resultMeaning(w.result);
    j["error"] = errorJson(w.result, w.error);
    j["values"] = valuesJson(w.changes);
    j["warning"] = w.warning.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(w.warning);
    return dumpLine(j);
}

std::string formatTraceLine(Clock::time_point t, std::string_view port, std::string_view direction,
                            std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = formatTime(t) + " " + std::string(port) + " " + std::string(direction);
    bool text = !bytes.empty();
    for (std::uint8_t b : bytes) {
        out += ' ';
        out += kHex[b >> 4];
        out += kHex[b & 15];
        text = text && ((b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n' || b == '\t');
    }
    // A frame of text (an ASCII protocol) is shown as text too, line ends escaped.
    if (text) {
        out += "  \"";
        for (std::uint8_t b : bytes) {
            switch (b) {
                case '\r': out += "\\r"; break;
                case '\n': out += "\\n"; break;
                case '\t': out += "\\t"; break;
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                default: out += static_cast<char>(b);
            }
        }
        out += '"';
    }
    return out;
}

std::string formatWriteText(const WriteReport& w) {
    std::string out = "port " + w.port + ": " + w.what + ": " + indentContinuation(formatResult(w.result, w.error), "    ");
    if (w.changes.empty()) return out;
    out += "\n";
    appendChanges(out, w.changes);
    if (out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace vxhost
