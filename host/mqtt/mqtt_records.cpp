#include "mqtt_records.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "format.h"
#include "vx_protocol.h"
#include "write_args.h"

namespace vxhost {
namespace {

using nlohmann::json;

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

struct FormRow {
    std::string_view name;
    MqttWriteForm form;
};
constexpr std::array kForms {
    FormRow {"bit", MqttWriteForm::Bit},
    FormRow {"word", MqttWriteForm::Word},
    FormRow {"block", MqttWriteForm::Block},
};

class BadRecord : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An unsigned whole number: a JSON number or a text in the command line's
// form (decimal or 0x hex).
unsigned long unsignedField(const json& record, const char* name, unsigned long max) {
    const json& v = record.at(name);
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > max) throw BadRecord(std::string(name) + " must be between 0 and " + std::to_string(max));
        return static_cast<unsigned long>(n);
    }
    if (v.is_string()) return parseUnsigned(v.get<std::string>(), name, max);
    throw BadRecord(std::string(name) + " must be a whole number between 0 and " + std::to_string(max));
}

unsigned long optionalUnsigned(const json& record, const char* name, unsigned long max, unsigned long otherwise) {
    return record.contains(name) ? unsignedField(record, name, max) : otherwise;
}

std::string optionalText(const json& record, const char* name) {
    if (!record.contains(name)) return {};
    const json& v = record.at(name);
    if (!v.is_string()) throw BadRecord(std::string(name) + " must be a text");
    return v.get<std::string>();
}

MqttWriteRequest requestOf(const json& record) {
    MqttWriteRequest r;
    if (!record.contains("write") || !record.at("write").is_string())
        throw BadRecord("\"write\" must be \"bit\", \"word\" or \"block\"");
    std::string form = record.at("write").get<std::string>();
    auto row = std::find_if(kForms.begin(), kForms.end(), [&](const FormRow& f) { return f.name == form; });
    if (row == kForms.end()) throw BadRecord("\"write\" must be \"bit\", \"word\" or \"block\", got \"" + form + "\"");
    r.form = row->form;
    if (!record.contains("station")) throw BadRecord("the record has no \"station\"");
    if (!record.contains("address")) throw BadRecord("the record has no \"address\"");
    r.station = static_cast<int>(unsignedField(record, "station", 65535));
    r.address = static_cast<unsigned>(unsignedField(record, "address", 0xFFFFFFFFul));
    r.kind = optionalText(record, "kind");
    r.mode = static_cast<unsigned short>(optionalUnsigned(record, "mode", 0xFFFF, 0));
    r.trailing = optionalText(record, "trailing");
    if (r.form == MqttWriteForm::Block) {
        if (!record.contains("data") || !record.at("data").is_string())
            throw BadRecord("a block needs \"data\", its bytes in hex");
        r.data = parseHexData(record.at("data").get<std::string>());
        r.size = static_cast<short>(optionalUnsigned(record, "size", 32767, std::min<std::size_t>(r.data.size(), 32767)));
        r.blockType = VX_BLOCK_BYTE;
        if (record.contains("type")) {
            const json& t = record.at("type");
            if (t.is_string()) r.blockType = parseBlockType(t.get<std::string>());
            else r.blockType = static_cast<unsigned char>(unsignedField(record, "type", 255));
        }
        return r;
    }
    if (!record.contains("value")) throw BadRecord("the record has no \"value\"");
    const json& v = record.at("value");
    if (r.form == MqttWriteForm::Bit) {
        if (v.is_boolean()) r.bit = v.get<bool>() ? 1 : 0;
        else r.bit = static_cast<unsigned short>(unsignedField(record, "value", 0xFFFF));
        return r;
    }
    if (v.is_number()) r.word = v.get<double>();
    else if (v.is_string()) r.word = parseDouble(v.get<std::string>(), "value");
    else throw BadRecord("value must be a number");
    if (!std::isfinite(r.word)) throw BadRecord("value must be a finite number");
    return r;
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

ParsedWrite parseWriteRequest(std::string_view payload) {
    ParsedWrite p;
    if (payload.size() > kMaxWriteRecord) {
        p.error = "the record is longer than " + std::to_string(kMaxWriteRecord) + " bytes";
        return p;
    }
    // Nothing deeper than a record needs is kept: a deep value is dropped as it is read.
    bool tooDeep = false;
    json::parser_callback_t depthBound = [&](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= kMaxWriteRecordDepth)
            tooDeep = true;
        return !tooDeep;
    };
    json record = json::parse(payload.begin(), payload.end(), depthBound, false);
    if (tooDeep) {
        p.error = "the record nests deeper than " + std::to_string(kMaxWriteRecordDepth) + " levels";
        return p;
    }
    if (record.is_discarded() || !record.is_object()) {
        p.error = "the record is not a JSON object";
        return p;
    }
    if (record.contains("id")) {
        const json& id = record.at("id");
        if (id.is_structured() || (id.is_string() && id.get_ref<const std::string&>().size() > kMaxWriteId)) {
            p.error = "id must be a number or a text of at most " + std::to_string(kMaxWriteId) + " bytes";
            return p;
        }
        p.id = id.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    try {
        p.request = requestOf(record);
    } catch (const BadRecord& e) {
        p.error = e.what();
    } catch (const UsageError& e) {
        p.error = e.what();
    }
    return p;
}

std::string writeResultJson(std::string_view id, const WriteReport& w) {
    return "{\"id\":" + std::string(id) + ",\"port\":" + jsonString(w.port) + ",\"write\":" + jsonString(w.what) +
           ",\"result\":" + std::to_string(w.result) + ",\"meaning\":" + jsonString(resultMeaning(w.result)) +
           ",\"error\":" + (resultHasErrorText(w.result) ? jsonString(w.error) : std::string("null")) + "}";
}

std::string writeRefusalJson(std::string_view id, std::string_view port, std::string_view reason) {
    return "{\"id\":" + std::string(id) + ",\"port\":" + jsonString(port) +
           ",\"write\":null,\"result\":null,\"meaning\":\"refused\",\"error\":" + jsonString(reason) + "}";
}

}  // namespace vxhost
