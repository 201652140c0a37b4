#include "payload.h"

#include <variant>

#include "sparkplug_b.pb-c.h"

namespace vxhost::sparkplug {
namespace {

// What one payload's protobuf-c structures point to while it is packed.
struct Storage {
    std::vector<Spb__Payload__Metric> metrics;
    std::vector<Spb__Payload__Metric*> metricPointers;
    std::vector<Spb__Payload__PropertySet> sets;
    std::vector<Spb__Payload__PropertyValue> values;
    std::vector<Spb__Payload__PropertyValue*> valuePointers;
    std::vector<char*> keys;
    std::vector<std::string> texts;  // names, units, descriptions: NUL-terminated copies, reserved ahead

    char* text(std::string_view s) { return texts.emplace_back(s).data(); }
};

constexpr std::size_t kMaxProperties = 3;  // unit, description, quality

void setValue(Spb__Payload__Metric& m, MetricType type, const Value& v) {
    switch (type) {
    case MetricType::Bool:
        m.value_case = SPB__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE;
        m.boolean_value = std::get<bool>(v);
        break;
    case MetricType::Int16:
    case MetricType::Int32:
        // A signed 32-bit integer in the uint32 field: its two's complement.
        m.value_case = SPB__PAYLOAD__METRIC__VALUE_INT_VALUE;
        m.int_value = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::get<std::int64_t>(v)));
        break;
    case MetricType::UInt16:
    case MetricType::UInt32:
        m.value_case = SPB__PAYLOAD__METRIC__VALUE_INT_VALUE;
        m.int_value = static_cast<std::uint32_t>(std::get<std::uint64_t>(v));
        break;
    case MetricType::Int64:
        m.value_case = SPB__PAYLOAD__METRIC__VALUE_LONG_VALUE;
        m.long_value = static_cast<std::uint64_t>(std::get<std::int64_t>(v));
        break;
    case MetricType::Float32:
        m.value_case = SPB__PAYLOAD__METRIC__VALUE_FLOAT_VALUE;
        m.float_value = static_cast<float>(std::get<double>(v));
        break;
    case MetricType::Float64:
        m.value_case = SPB__PAYLOAD__METRIC__VALUE_DOUBLE_VALUE;
        m.double_value = std::get<double>(v);
        break;
    case MetricType::String:
        m.value_case = SPB__PAYLOAD__METRIC__VALUE_STRING_VALUE;
        m.string_value = const_cast<char*>(std::get<std::string>(v).c_str());
        break;
    }
}

void addProperties(Storage& s, std::size_t k, const MetricOut& out) {
    Spb__Payload__PropertySet& set = s.sets[k];
    spb__payload__property_set__init(&set);
    std::size_t first = k * kMaxProperties;
    std::size_t n = 0;
    auto add = [&](std::string_view key) -> Spb__Payload__PropertyValue& {
        Spb__Payload__PropertyValue& v = s.values[first + n];
        spb__payload__property_value__init(&v);
        s.valuePointers[first + n] = &v;
        s.keys[first + n] = const_cast<char*>(key.data());  // the constants are NUL-terminated literals
        ++n;
        return v;
    };
    if (!out.unit.empty()) {
        auto& v = add(kUnitProperty);
        v.has_type = 1;
        v.type = SPB__DATA_TYPE__String;
        v.value_case = SPB__PAYLOAD__PROPERTY_VALUE__VALUE_STRING_VALUE;
        v.string_value = s.text(out.unit);
    }
    if (!out.description.empty()) {
        auto& v = add(kDescriptionProperty);
        v.has_type = 1;
        v.type = SPB__DATA_TYPE__String;
        v.value_case = SPB__PAYLOAD__PROPERTY_VALUE__VALUE_STRING_VALUE;
        v.string_value = s.text(out.description);
    }
    if (out.quality) {
        // An Int32 property with the code in int_value.
        auto& v = add(kQualityProperty);
        v.has_type = 1;
        v.type = SPB__DATA_TYPE__Int32;
        v.value_case = SPB__PAYLOAD__PROPERTY_VALUE__VALUE_INT_VALUE;
        v.int_value = static_cast<std::uint32_t>(qualityCode(*out.quality));
    }
    if (n == 0) return;
    set.n_keys = set.n_values = n;
    set.keys = &s.keys[first];
    set.values = &s.valuePointers[first];
    s.metrics[k].properties = &set;
}

}  // namespace

std::string encodePayload(const PayloadOut& payload) {
    Storage s;
    const std::size_t n = payload.metrics.size();
    s.metrics.resize(n);
    s.metricPointers.resize(n);
    s.sets.resize(n);
    s.values.resize(n * kMaxProperties);
    s.valuePointers.resize(n * kMaxProperties);
    s.keys.resize(n * kMaxProperties);
    std::size_t texts = 0;
    for (const MetricOut& out : payload.metrics) texts += !out.name.empty() + !out.unit.empty() + !out.description.empty();
    s.texts.reserve(texts);  // no reallocation may move the copies the structures point to
    for (std::size_t k = 0; k < n; ++k) {
        const MetricOut& out = payload.metrics[k];
        Spb__Payload__Metric& m = s.metrics[k];
        spb__payload__metric__init(&m);
        s.metricPointers[k] = &m;
        if (!out.name.empty()) m.name = s.text(out.name);
        if (out.alias) {
            m.has_alias = 1;
            m.alias = *out.alias;
        }
        m.has_timestamp = 1;
        m.timestamp = out.timestamp;
        if (out.withDatatype) {
            m.has_datatype = 1;
            m.datatype = datatypeCode(out.type);
        }
        if (out.historical) {
            m.has_is_historical = 1;
            m.is_historical = 1;
        }
        if (out.value) {
            setValue(m, out.type, *out.value);
        } else {
            m.has_is_null = 1;
            m.is_null = 1;
        }
        addProperties(s, k, out);
    }
    Spb__Payload p;
    spb__payload__init(&p);
    p.has_timestamp = 1;
    p.timestamp = payload.timestamp;
    p.n_metrics = n;
    p.metrics = n ? s.metricPointers.data() : nullptr;
    if (payload.seq) {
        p.has_seq = 1;
        p.seq = *payload.seq;
    }
    std::string bytes(spb__payload__get_packed_size(&p), '\0');
    spb__payload__pack(&p, reinterpret_cast<std::uint8_t*>(bytes.data()));
    return bytes;
}

}  // namespace vxhost::sparkplug
