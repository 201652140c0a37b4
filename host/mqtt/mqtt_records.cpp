#include "mqtt_records.h"

#include <algorithm>
#include <cctype>
#include <charconv>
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

std::string gatewayStatusJson(bool online, std::string_view session, const std::vector<std::string>* ports) {
    std::string out = "{\"status\":" + jsonString(online ? kGatewayOnline : kGatewayOffline) +
                      ",\"session\":" + jsonString(session);
    if (ports) {
        out += ",\"ports\":[";
        for (std::size_t i = 0; i < ports->size(); ++i) out += (i ? "," : "") + jsonString((*ports)[i]);
        out += ']';
    }
    return out + '}';
}

std::string pointTopic(std::string_view prefix, std::string_view port, std::string_view point) {
    return join(prefix, port, point);
}

std::string pointTopicClash(std::string_view name) {
    for (std::string_view own : {"status", "records", "write", "write/result"})
        if (name == own) return "it is the port's " + std::string(own) + " topic";
    auto number = [](std::string_view t) {
        return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (number(name)) return "it is the topic of a scan method's records";
    if (auto slash = name.find('/'); slash != std::string_view::npos && number(name.substr(slash + 1)))
        for (std::string_view kind : kValueKindNames)
            if (name.substr(0, slash) == kind) return "it is the topic of a cell";
    return {};
}

namespace {

// A point's value as the JSON records give it: a number that is not finite
// as null, a whole float with its ".0".
std::string pointValueJson(const std::optional<PointValue>& v) {
    if (!v) return "null";
    if (const bool* b = std::get_if<bool>(&*v)) return *b ? "true" : "false";
    if (const std::int64_t* i = std::get_if<std::int64_t>(&*v)) return std::to_string(*i);
    if (const double* d = std::get_if<double>(&*v)) {
        if (!std::isfinite(*d)) return "null";
        char text[32];
        std::string t(text, std::to_chars(text, text + sizeof text, *d).ptr);
        if (t.find_first_of(".e") == std::string::npos) t += ".0";
        return t;
    }
    return jsonString(std::get<std::string>(*v));
}

}  // namespace

std::string pointPayload(const PointInfo& point, const PointReading& r) {
    std::string out = "{\"value\":" + pointValueJson(r.quality == PointQuality::Bad ? std::nullopt : r.value) +
                      ",\"unit\":" + jsonString(point.unit) + ",\"quality\":" + jsonString(pointQualityName(r.quality)) +
                      ",\"time\":";
    Clock::time_point when = r.quality == PointQuality::Bad ? r.time : r.goodTime;
    out += when == Clock::time_point {} ? std::string("null") : jsonString(formatIsoTime(when));
    if (r.quality != PointQuality::Good && !r.reason.empty()) out += ",\"reason\":" + jsonString(r.reason);
    return out + '}';
}

std::string portStatusJson(const PortStatus& s) {
    std::string out = "{\"port\":" + jsonString(s.port) + ",\"status\":" + jsonString(s.online ? "online" : "offline") +
                      ",\"session\":" + jsonString(s.session) +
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
    ParsedWrite p;
    if (payload.size() > kMaxWriteRecord) {
        p.error = "the record is longer than " + std::to_string(kMaxWriteRecord) + " bytes";
        return p;
    }
    static_cast<JsonWrite&>(p) = rules.checkJson(payload);
    if (!idTaken(p.id)) {
        p.id = "null";
        p.request.reset();
        p.error = "id must be a number or a text of at most " + std::to_string(kMaxWriteId) + " bytes";
        return p;
    }
    if (!p.request) return p;
    // A well-formed object by now, of a bounded depth.
    auto record = nlohmann::json::parse(payload, nullptr, false);
    auto time = record.find("time");
    if (time == record.end() || time->is_null()) return p;
    if (time->is_string()) p.sent = parseIsoTime(time->get_ref<const std::string&>());
    if (!p.sent) {
        p.request.reset();
        p.error = "time must be a text of an ISO 8601 time with its offset (\"2026-03-15T14:03:22.517+01:00\" or "
                  "\"2026-03-15T13:03:22.517Z\")";
    }
    return p;
}

std::optional<Clock::time_point> parseIsoTime(std::string_view t) {
    std::size_t at = 0;
    auto number = [&](std::size_t digits, int& out) {
        if (t.size() - at < digits) return false;
        out = 0;
        for (std::size_t i = 0; i < digits; ++i, ++at) {
            if (!std::isdigit(static_cast<unsigned char>(t[at]))) return false;
            out = out * 10 + (t[at] - '0');
        }
        return true;
    };
    auto mark = [&](std::string_view any) {
        if (at >= t.size() || any.find(t[at]) == std::string_view::npos) return false;
        ++at;
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!number(4, y) || !mark("-") || !number(2, mo) || !mark("-") || !number(2, d) || !mark("Tt") || !number(2, h) ||
        !mark(":") || !number(2, mi) || !mark(":") || !number(2, s))
        return std::nullopt;
    long long nanos = 0;
    if (mark(".,")) {
        int scale = 0;
        for (; at < t.size() && std::isdigit(static_cast<unsigned char>(t[at])); ++at)
            if (scale < 9) {
                nanos = nanos * 10 + (t[at] - '0');
                ++scale;
            }
        if (scale == 0) return std::nullopt;
        for (; scale < 9; ++scale) nanos *= 10;
    }
    int offset = 0;  // minutes east of UTC
    if (!mark("Zz")) {
        if (at >= t.size() || (t[at] != '+' && t[at] != '-')) return std::nullopt;
        int sign = t[at++] == '-' ? -1 : 1;
        int oh = 0, om = 0;
        if (!number(2, oh)) return std::nullopt;
        if (at < t.size()) {
            mark(":");
            if (!number(2, om)) return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        offset = sign * (oh * 60 + om);
    }
    if (at != t.size()) return std::nullopt;
    using namespace std::chrono;
    year_month_day date {year {y}, month {static_cast<unsigned>(mo)}, day {static_cast<unsigned>(d)}};
    if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    auto when = sys_days {date} + hours {h} + minutes {mi - offset} + seconds {s} + nanoseconds {nanos};
    return time_point_cast<Clock::duration>(when);
}

std::string defaultMqttClientId(std::string_view hostName, std::string_view prefix) {
    std::string id = "vxhost-";
    id += hostName.empty() ? std::string_view("host") : hostName;
    id += '-';
    for (char c : prefix) {
        bool plain = std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80;
        id += plain || c == '-' || c == '_' || c == '.' ? c : '-';
    }
    return id.substr(0, kMaxMqttClientId);
}

namespace {

// "40 port status(es): 38 delivered, 2 dropped": the parts that are not 0;
// "38 port status(es) delivered" when every one was.
std::string describeKind(const MqttKindCounts& k, std::string_view what) {
    std::string made = std::to_string(k.made) + " " + std::string(what);
    if (k.delivered == k.made) return made + " delivered";
    std::string parts;
    auto add = [&](std::uint64_t n, std::string_view label) {
        if (n) parts += (parts.empty() ? "" : ", ") + std::to_string(n) + " " + std::string(label);
    };
    add(k.delivered, "delivered");
    add(k.dropped, "dropped");
    add(k.unsent, "not sent while offline");
    add(k.refused, "refused by the connection");
    add(k.waiting, "left unsent");
    return made + ": " + parts;
}

}  // namespace

std::string mqttSummary(const MqttCounts& c, std::size_t buffer) {
    const MqttKindCounts& p = c.of(MqttKind::Poll);
    std::string line = std::to_string(p.made) + " poll record(s): " + std::to_string(p.delivered) + " delivered in " +
                       std::to_string(p.messages) + " message(s), " + std::to_string(p.dropped) + " dropped (buffer of " +
                       std::to_string(buffer) + " full), " + std::to_string(p.unsent) +
                       " not sent while offline (QoS 0), " + std::to_string(p.waiting) + " left unsent" +
                       (p.refused ? ", " + std::to_string(p.refused) + " refused by the connection" : "");
    line += "; " + describeKind(c.of(MqttKind::Status), "port status(es)");
    if (c.of(MqttKind::Value).made) line += "; " + describeKind(c.of(MqttKind::Value), "value(s)");
    if (c.of(MqttKind::WriteResult).made) line += "; " + describeKind(c.of(MqttKind::WriteResult), "write result(s)");
    return line;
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
