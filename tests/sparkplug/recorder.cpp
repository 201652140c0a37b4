#include "recorder.h"

#include <stdexcept>

#include "sparkplug_b.pb-c.h"

namespace vxhost::sparkplug::test {
namespace {

nlohmann::json propertyValue(const Spb__Payload__PropertyValue& v) {
    nlohmann::json j;
    if (v.has_type) j["type"] = v.type;
    switch (v.value_case) {
    case SPB__PAYLOAD__PROPERTY_VALUE__VALUE_INT_VALUE: j["int"] = v.int_value; break;
    case SPB__PAYLOAD__PROPERTY_VALUE__VALUE_LONG_VALUE: j["long"] = v.long_value; break;
    case SPB__PAYLOAD__PROPERTY_VALUE__VALUE_STRING_VALUE: j["string"] = v.string_value; break;
    case SPB__PAYLOAD__PROPERTY_VALUE__VALUE_BOOLEAN_VALUE: j["bool"] = static_cast<bool>(v.boolean_value); break;
    default: j["other"] = static_cast<int>(v.value_case); break;
    }
    return j;
}

nlohmann::json metric(const Spb__Payload__Metric& m) {
    nlohmann::json j = nlohmann::json::object();
    if (m.name) j["name"] = m.name;
    if (m.has_alias) j["alias"] = m.alias;
    if (m.has_timestamp) j["timestamp"] = m.timestamp;
    if (m.has_datatype) j["datatype"] = m.datatype;
    if (m.has_is_null) j["is_null"] = static_cast<bool>(m.is_null);
    if (m.has_is_historical) j["is_historical"] = static_cast<bool>(m.is_historical);
    switch (m.value_case) {
    case SPB__PAYLOAD__METRIC__VALUE_INT_VALUE: j["int"] = m.int_value; break;
    case SPB__PAYLOAD__METRIC__VALUE_LONG_VALUE: j["long"] = m.long_value; break;
    case SPB__PAYLOAD__METRIC__VALUE_FLOAT_VALUE: j["float"] = m.float_value; break;
    case SPB__PAYLOAD__METRIC__VALUE_DOUBLE_VALUE: j["double"] = m.double_value; break;
    case SPB__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE: j["bool"] = static_cast<bool>(m.boolean_value); break;
    case SPB__PAYLOAD__METRIC__VALUE_STRING_VALUE: j["string"] = m.string_value; break;
    case SPB__PAYLOAD__METRIC__VALUE__NOT_SET: break;
    default: j["other"] = static_cast<int>(m.value_case); break;
    }
    if (m.properties) {
        nlohmann::json props = nlohmann::json::object();
        for (std::size_t k = 0; k < m.properties->n_keys && k < m.properties->n_values; ++k)
            props[m.properties->keys[k]] = propertyValue(*m.properties->values[k]);
        j["properties"] = props;
    }
    return j;
}

}  // namespace

nlohmann::json decoded(const std::string& payload) {
    Spb__Payload* p =
        spb__payload__unpack(nullptr, payload.size(), reinterpret_cast<const std::uint8_t*>(payload.data()));
    if (!p) throw std::runtime_error("the payload does not decode");
    nlohmann::json j = nlohmann::json::object();
    if (p->has_timestamp) j["timestamp"] = p->timestamp;
    if (p->has_seq) j["seq"] = p->seq;
    j["metrics"] = nlohmann::json::array();
    for (std::size_t k = 0; k < p->n_metrics; ++k) j["metrics"].push_back(metric(*p->metrics[k]));
    spb__payload__free_unpacked(p, nullptr);
    return j;
}

std::string typeOf(const std::string& topic) {
    auto first = topic.find('/', topic.find('/') + 1);
    auto second = topic.find('/', first + 1);
    return topic.substr(first + 1, second - first - 1);
}

}  // namespace vxhost::sparkplug::test
