// What vxhost publishes to a broker and takes from it: the topics, the port
// status, the single values, the write records and their results.  Pure
// functions; the bridge (mqtt_bridge.*) sends and receives them.
//
//   <prefix>/status                     the gateway: online, its session and its ports (retained;
//                                       the will says offline, with the session)
//   <prefix>/<port>/records             the port's poll records, a JSON array (records = batch;
//                                       JSON lines with batch_format = lines)
//   <prefix>/<port>/<method>            each poll's JSON record (records = each)
//   <prefix>/<port>/<point name>        each point, with `values = topics` (retained)
//   <prefix>/<port>/<buffer>/<address>  each cell value, with `values = cells` (retained)
//   <prefix>/<port>/status              the port's status, with its session (retained)
//   <prefix>/<port>/write               write records, in
//   <prefix>/<port>/write/result        their results, out
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mqtt_buffer.h"
#include "mqtt_settings.h"
#include "points.h"
#include "reports.h"
#include "values.h"
#include "write.h"

namespace vxhost {

std::string gatewayStatusTopic(std::string_view prefix);
std::string pollTopic(std::string_view prefix, std::string_view port, int method);
std::string recordsTopic(std::string_view prefix, std::string_view port);
std::string valueTopic(std::string_view prefix, std::string_view port, ValueKind kind, int address);
std::string portStatusTopic(std::string_view prefix, std::string_view port);
std::string writeTopic(std::string_view prefix, std::string_view port);
std::string writeResultTopic(std::string_view prefix, std::string_view port);

inline constexpr std::string_view kGatewayOnline = "online";
inline constexpr std::string_view kGatewayOffline = "offline";

// The gateway's status: {"status":"online","session":"<session>","ports":["A","B"]}
// while it runs (the ports it polls now), {"status":"offline","session":..}
// as its will and, with its last ports, at the end of a run.  The session
// is the time this run of vxhost started publishing (ISO 8601 with its
// offset): each port status carries the session that sent it, so that a
// consumer tells a port status of a run that is gone (killed: the will
// said offline, or another session is online now) from a live one.
std::string gatewayStatusJson(bool online, std::string_view session, const std::vector<std::string>* ports);

// A point's topic: the point's name, its '/' folders as topic levels.
std::string pointTopic(std::string_view prefix, std::string_view port, std::string_view point);
// Why a point of that name cannot have its topic: the name is one of the
// port's own topics ("status", "records", "write", "write/result", a scan
// method's number, a cell's "WORD/2"); empty when it can.
std::string pointTopicClash(std::string_view name);
// A point as its topic carries it: {"value":230.1,"unit":"V","quality":"good",
// "time":"2026-03-15T14:03:22.517+01:00"}, and "reason" while stale or bad.
// "time" is when the value was read (the poll that last read it good); while
// bad, when the poll that left it bad began.  The value is null while bad.
std::string pointPayload(const PointInfo& point, const PointReading& reading);

// A value alone as JSON: a number, a text in quotes, null for a FLOAT or
// DOUBLE that is not finite.
std::string valuePayload(ValueKind kind, const Value& value);

struct PortStatus {
    std::string port;
    bool online = true;   // false once vxhost no longer polls the port
    std::string session;  // the gateway's (gatewayStatusJson)
    bool lineOpen = true;
    int lastResult = 0;   // 0: no poll yet
    std::string lastError;
    std::uint64_t polls = 0;
    std::uint64_t failed = 0;
    Clock::time_point time {};  // of the last poll, or when vxhost ended
    MqttCounts messages;  // of the whole client
};
std::string portStatusJson(const PortStatus& status);

// The largest write record taken; a longer one is refused unread.
inline constexpr std::size_t kMaxWriteRecord = 64 * 1024;
// The longest text an "id" may be, and the most characters of a number id.
inline constexpr std::size_t kMaxWriteId = 128;
// The largest packet vxhost takes from the broker: a write record of
// kMaxWriteRecord bytes on the longest topic, with room for the packet's
// header and properties.  Over MQTT 5 the broker is told so when vxhost
// connects, and keeps back what is larger: such a record never reaches
// vxhost's memory.  A longer record that still fits is refused by its length.
inline constexpr std::uint32_t kMaxBrokerPacket = kMaxWriteRecord + kMaxMqttTopic + 4096;

// A write record, a JSON write object as every JSON face takes it
// (write_request.h), checked against the port's plug-in:
//   {"id": "r-1" or 17, "write": "bit" | "word" | "block", "station": 1,
//    "address": 5 or "0x0005", "value": 12.5, "kind": "RELAY", "mode": 0,
//    "trailing": "", "data": "01 02 ff", "size": 3, "type": "byte" or 1,
//    "time": "2026-03-15T14:03:22.517+01:00"}
// "write", "station" and "address" are needed, "value" for bit and word,
// "data" for a block; the rest may be left out.  "time", when the record was
// sent (ISO 8601 with its offset, or Z), is what its age is counted from.
struct ParsedWrite : JsonWrite {
    std::optional<Clock::time_point> sent;
};
ParsedWrite parseWriteRequest(std::string_view payload, const WriteChecker& rules);

// A write runs only this long after it was sent (its "time") or, without a
// time, after vxhost received it; an older one is answered kTooOld.  Over
// MQTT 5 the broker keeps vxhost's session (and the writes for it) this long
// after the connection is lost.
inline constexpr std::chrono::seconds kMqttWriteMaxAge {30};
inline constexpr std::string_view kTooOld = "not run: too old";

// "2026-03-15T14:03:22.517+01:00", "2026-03-15T13:03:22Z": a date and time
// with a fraction of any length and an offset (Z, +hh:mm, +hhmm or +hh);
// nullopt for anything else.
std::optional<Clock::time_point> parseIsoTime(std::string_view text);

// The client id when none is set: "vxhost-<host name>-<prefix>", each
// character of the prefix that is not a letter, a digit, '-', '_' or '.' as
// '-', cut at kMaxMqttClientId bytes.  The same at every start, so that the
// broker keeps the session.
inline constexpr std::size_t kMaxMqttClientId = 128;
std::string defaultMqttClientId(std::string_view hostName, std::string_view prefix);

// The line of the end of a run: the poll records made and where they went,
// then the statuses, values and write results.
std::string mqttSummary(const MqttCounts& counts, std::size_t buffer);

// The result of a write that ran: {"id":..,"port":..,"write":..,"result":1,"meaning":"ok","error":null,
// "warning":null}.
std::string writeResultJson(std::string_view id, const WriteReport& report);
// The result of a record that did not run: result null, meaning "refused", the reason as error.
std::string writeRefusalJson(std::string_view id, std::string_view port, std::string_view reason);

}  // namespace vxhost
