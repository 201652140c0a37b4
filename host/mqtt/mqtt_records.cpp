#include "mqtt_records.h"

#include <cmath>
#include <variant>

#include <nlohmann/json.hpp>

#include "forms.h"
#include "results.h"

namespace vxhost {
namespace {

std::string join(std::string_view prefix, std::string_view port, std::string_view rest) {
    std::string t(prefix);
    t += '/';
    t += port;
    if (!rest.empty()) {
        t += '/';
        t += rest;
    }
    return t;
}

// An id is echoed in the result as it came: a number or a text, short, true, false or null.
bool idTaken(const std::string& id) {
    auto value = nlohmann::json::parse(id, nullptr, false);
    if (value.is_discarded() || value.is_structured()) return false;
    return value.is_string() ? value.get_ref<const std::string&>().size() <= kMaxWriteId : id.size() <= kMaxWriteId;
}

}  // namespace

std::string gatewayStatusTopic(std::string_view prefix) { return std::string(prefix) + "/status"; }
std::string pollTopic(std::string_view prefix, std::string_view port, int method) {
    return join(prefix, port, std::to_string(method));
}
std::string valueTopic(std::string_view prefix, std::string_view port, ValueKind kind, int address) {
    return join(prefix, port, std::string(valueKindName(kind)) + "/" + std::to_string(address));
}
std::string recordsTopic(std::string_view prefix, std::string_view port) { return join(prefix, port, "records"); }
std::string portStatusTopic(std::string_view prefix, std::string_view port) { return join(prefix, port, "status"); }
std::string writeTopic(std::string_view prefix, std::string_view port) { return join(prefix, port, "write"); }
std::string writeResultTopic(std::string_view prefix, std::string_view port) { return join(prefix, port, "write/result"); }

std::string valuePayload(ValueKind kind, const Value& value) {
    if (const double* d = std::get_if<double>(&value))
        if (!std::isfinite(*d)) return "null";
    return formatValue(kind, value);
}

std::string portStatusJson(const PortStatus& s) {
    std::string out = "{\"port\":" + jsonString(s.port) + ",\"status\":" + jsonString(s.online ? "online" : "offline") +
                      ",\"time\":" + jsonString(formatIsoTime(s.time)) +
                      ",\"line\":" + jsonString(s.lineOpen ? "open" : "closed") + ",\"result\":" +
                      (s.lastResult ? std::to_string(s.lastResult) : std::string("null")) + ",\"meaning\":" +
                      (s.lastResult ? jsonString(resultMeaning(s.lastResult)) : std::string("null")) + ",\"error\":" +
                      (resultHasErrorText(s.lastResult) ? jsonString(s.lastError) : std::string("null")) +
                      ",\"polls\":" + std::to_string(s.polls) + ",\"failed\":" + std::to_string(s.failed) +
                      ",\"messages\":{\"delivered\":" + std::to_string(s.messages.delivered) +
                      ",\"waiting\":" + std::to_string(s.messages.waiting) +
                      ",\"dropped\":" + std::to_string(s.messages.dropped) +
                      ",\"unsent\":" + std::to_string(s.messages.unsent) + "}}";
    return out;
}

ParsedWrite parseWriteRequest(std::string_view payload, const WriteChecker& rules) {
    if (payload.size() > kMaxWriteRecord) {
        ParsedWrite p;
        p.error = "the record is longer than " + std::to_string(kMaxWriteRecord) + " bytes";
        return p;
    }
    ParsedWrite p = rules.checkJson(payload);
    if (!idTaken(p.id)) {
        p.id = "null";
        p.request.reset();
        p.error = "id must be a number or a text of at most " + std::to_string(kMaxWriteId) + " bytes";
    }
    return p;
}

std::string writeResultJson(std::string_view id, const WriteReport& w) {
    return "{\"id\":" + std::string(id) + ",\"port\":" + jsonString(w.port) + ",\"write\":" + jsonString(w.what) +
           ",\"result\":" + std::to_string(w.result) + ",\"meaning\":" + jsonString(resultMeaning(w.result)) +
           ",\"error\":" + (resultHasErrorText(w.result) ? jsonString(w.error) : std::string("null")) +
           ",\"warning\":" + (w.warning.empty() ? std::string("null") : jsonString(w.warning)) + "}";
}

std::string writeRefusalJson(std::string_view id, std::string_view port, std::string_view reason) {
    return "{\"id\":" + std::string(id) + ",\"port\":" + jsonString(port) +
           ",\"write\":null,\"result\":null,\"meaning\":\"refused\",\"error\":" + jsonString(reason) + "}";
}

}  // namespace vxhost
