#include "command.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "sparkplug_b.pb-c.h"

namespace vxhost::sparkplug {
namespace {

// ---- The check before decoding: the nesting and counts of the wire format ----

// The messages a command may hold, one inside the other.
enum class Kind { Payload, Metric, MetaData, PropertySet, PropertyValue };
inline constexpr int kMaxDepth = 4;  // Payload > Metric > PropertySet > PropertyValue

// What a length-delimited field of a message is.
enum class Role { Message, Text, Refused };

struct FieldRow {
    Kind in;
    std::uint32_t field;
    Role role;
    Kind child;              // Message
    std::string_view what;   // Refused: the reason
};

// Fields not listed are taken as they come (scalars, bytes, texts the
// command does not read, unknown fields kept as bytes by the decoder).
constexpr std::array kFields {
    FieldRow {Kind::Payload, 2, Role::Message, Kind::Metric, ""},
    FieldRow {Kind::Metric, 1, Role::Text, Kind::Metric, ""},
    FieldRow {Kind::Metric, 8, Role::Message, Kind::MetaData, ""},
    FieldRow {Kind::Metric, 9, Role::Message, Kind::PropertySet, ""},
    FieldRow {Kind::Metric, 15, Role::Text, Kind::Metric, ""},
    FieldRow {Kind::Metric, 17, Role::Refused, Kind::Metric, "a metric holds a data set, which commands do not take"},
    FieldRow {Kind::Metric, 18, Role::Refused, Kind::Metric, "a metric holds a template, which commands do not take"},
    FieldRow {Kind::PropertySet, 2, Role::Message, Kind::PropertyValue, ""},
    FieldRow {Kind::PropertyValue, 9, Role::Refused, Kind::Metric, "a property holds a property set, which commands do not take"},
    FieldRow {Kind::PropertyValue, 10, Role::Refused, Kind::Metric, "a property holds a property set list, which commands do not take"},
};

const FieldRow* fieldRow(Kind in, std::uint32_t field) {
    for (const FieldRow& row : kFields)
        if (row.in == in && row.field == field) return &row;
    return nullptr;
}

bool readVarint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& out) {
    out = 0;
    for (int shift = 0; shift < 64 && p < end; shift += 7) {
        std::uint8_t b = *p++;
        out |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// Walks the payload without recursion; an empty string when it may be decoded.
std::string checkWire(const std::uint8_t* begin, const std::uint8_t* end) {
    struct Frame {
        Kind kind;
        const std::uint8_t* p;
        const std::uint8_t* end;
    };
    std::array<Frame, kMaxDepth> stack {};
    int depth = 0;
    stack[depth++] = Frame {Kind::Payload, begin, end};
    std::size_t metrics = 0, properties = 0;
    const std::string malformed = "the payload is not a Sparkplug B payload (malformed protobuf)";
    while (depth > 0) {
        Frame& f = stack[depth - 1];
        if (f.p == f.end) {
            --depth;
            continue;
        }
        std::uint64_t tag = 0;
        if (!readVarint(f.p, f.end, tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1FFFFFFF) return malformed;
        auto field = static_cast<std::uint32_t>(tag >> 3);
        std::uint64_t scratch = 0;
        switch (tag & 7) {
        case 0:
            if (!readVarint(f.p, f.end, scratch)) return malformed;
            break;
        case 1:
            if (f.end - f.p < 8) return malformed;
            f.p += 8;
            break;
        case 5:
            if (f.end - f.p < 4) return malformed;
            f.p += 4;
            break;
        case 2: {
            std::uint64_t len = 0;
            if (!readVarint(f.p, f.end, len) || len > static_cast<std::uint64_t>(f.end - f.p)) return malformed;
            const std::uint8_t* body = f.p;
            f.p += len;
            const FieldRow* row = fieldRow(f.kind, field);
            if (!row) break;
            if (row->role == Role::Refused) return std::string(row->what);
            if (row->role == Role::Text) {
                if (!validText(std::string_view(reinterpret_cast<const char*>(body), len)))
                    return "a metric's name or text value is not UTF-8 text";
                break;
            }
            if (row->child == Kind::Metric && ++metrics > kMaxCommandMetrics)
                return "more than " + std::to_string(kMaxCommandMetrics) + " metrics";
            if (row->child == Kind::PropertyValue && ++properties > kMaxCommandProperties)
                return "more than " + std::to_string(kMaxCommandProperties) + " property values";
            if (depth == kMaxDepth) return malformed;  // the table nests no deeper
            stack[depth++] = Frame {row->child, body, body + len};
            break;
        }
        default:
            return malformed;  // groups (3, 4) and the wire types 6, 7
        }
    }
    return {};
}

// ---- Decoding, with a bound on what the decoder may allocate ----

// Generous for any payload the check lets through: a metric is a few hundred
// bytes decoded, and there are at most kMaxCommandMetrics of them.
inline constexpr std::size_t kDecodeBudget = 4 * 1024 * 1024;

struct Budget {
    std::size_t left = kDecodeBudget;
};

void* budgetAlloc(void* data, std::size_t size) {
    auto* b = static_cast<Budget*>(data);
    if (size > b->left) return nullptr;
    b->left -= size;
    return std::malloc(size ? size : 1);
}

void budgetFree(void*, void* pointer) { std::free(pointer); }

CommandMetric taken(const Spb__Payload__Metric& m) {
    CommandMetric c;
    if (m.name) c.name = std::string(m.name);
    if (m.has_alias) c.alias = m.alias;
    if (m.has_datatype) c.datatype = m.datatype;
    c.isNull = m.has_is_null && m.is_null;
    switch (m.value_case) {
    case SPB__PAYLOAD__METRIC__VALUE__NOT_SET: c.field = ValueField::None; break;
    case SPB__PAYLOAD__METRIC__VALUE_INT_VALUE:
        c.field = ValueField::Int;
        c.integer = m.int_value;
        break;
    case SPB__PAYLOAD__METRIC__VALUE_LONG_VALUE:
        c.field = ValueField::Long;
        c.integer = m.long_value;
        break;
    case SPB__PAYLOAD__METRIC__VALUE_FLOAT_VALUE:
        c.field = ValueField::Float;
        c.real = m.float_value;
        break;
    case SPB__PAYLOAD__METRIC__VALUE_DOUBLE_VALUE:
        c.field = ValueField::Double;
        c.real = m.double_value;
        break;
    case SPB__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE:
        c.field = ValueField::Boolean;
        c.integer = m.boolean_value ? 1 : 0;
        break;
    case SPB__PAYLOAD__METRIC__VALUE_STRING_VALUE:
        c.field = ValueField::String;
        c.text = m.string_value ? m.string_value : "";
        break;
    case SPB__PAYLOAD__METRIC__VALUE_BYTES_VALUE: c.field = ValueField::Bytes; break;
    default: c.field = ValueField::Other; break;
    }
    return c;
}

std::string_view fieldName(ValueField f) {
    switch (f) {
    case ValueField::None: return "no value";
    case ValueField::Int: return "a uint32 value";
    case ValueField::Long: return "a uint64 value";
    case ValueField::Float: return "a float value";
    case ValueField::Double: return "a double value";
    case ValueField::Boolean: return "a boolean value";
    case ValueField::String: return "a string value";
    case ValueField::Bytes: return "a bytes value";
    case ValueField::Other: return "an extension value";
    }
    return "no value";
}

// The value field each type is written by.
ValueField fieldOf(MetricType type) {
    switch (type) {
    case MetricType::Bool: return ValueField::Boolean;
    case MetricType::Int16:
    case MetricType::UInt16:
    case MetricType::Int32:
    case MetricType::UInt32: return ValueField::Int;
    case MetricType::Int64: return ValueField::Long;
    case MetricType::Float32: return ValueField::Float;
    case MetricType::Float64: return ValueField::Double;
    case MetricType::String: return ValueField::String;
    }
    return ValueField::None;
}

}  // namespace

std::variant<Command, std::string> decodeCommand(std::string_view bytes) {
    if (bytes.size() > kMaxCommandBytes)
        return "the payload has " + std::to_string(bytes.size()) + " bytes, more than the " +
               std::to_string(kMaxCommandBytes) + " a command may have";
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (std::string fault = checkWire(data, data + bytes.size()); !fault.empty()) return fault;
    Budget budget;
    ProtobufCAllocator allocator {budgetAlloc, budgetFree, &budget};
    Spb__Payload* p = spb__payload__unpack(&allocator, bytes.size(), data);
    if (!p) return std::string("the payload is not a Sparkplug B payload");
    Command c;
    if (p->has_seq) c.seq = p->seq;
    c.metrics.reserve(p->n_metrics);
    for (std::size_t k = 0; k < p->n_metrics; ++k) c.metrics.push_back(taken(*p->metrics[k]));
    spb__payload__free_unpacked(p, &allocator);
    return c;
}

std::variant<Value, std::string> writeValue(const MetricDef& def, const CommandMetric& m) {
    std::string_view type = datatypeName(def.type);
    if (m.isNull) return std::string("a write of null");
    if (m.datatype && *m.datatype != datatypeCode(def.type))
        return "datatype " + std::to_string(*m.datatype) + ", but the metric is " + std::string(type) + " (" +
               std::to_string(datatypeCode(def.type)) + ")";
    ValueField want = fieldOf(def.type);
    bool uint32FromLong = def.type == MetricType::UInt32 && m.field == ValueField::Long;
    if (m.field != want && !uint32FromLong)
        return std::string(fieldName(m.field)) + " for a " + std::string(type) + " metric";
    std::optional<Value> v;
    switch (def.type) {
    case MetricType::Bool: v = Value {m.integer != 0}; break;
    case MetricType::Int16:
    case MetricType::Int32:
        // The uint32 field holds a signed value's two's complement.
        v = valueAs(def.type, Value {static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(m.integer)))});
        break;
    case MetricType::UInt16:
    case MetricType::UInt32: v = valueAs(def.type, Value {m.integer}); break;
    case MetricType::Int64: v = Value {static_cast<std::int64_t>(m.integer)}; break;
    case MetricType::Float32:
    case MetricType::Float64: v = Value {m.real}; break;
    case MetricType::String: v = Value {m.text}; break;
    }
    if (!v) return "the value " + std::to_string(def.type == MetricType::Int16 || def.type == MetricType::Int32
                                                     ? static_cast<long long>(static_cast<std::int32_t>(m.integer))
                                                     : static_cast<long long>(m.integer)) +
                   " is out of the range of " + std::string(type);
    return *v;
}

std::string commandMetricLabel(const CommandMetric& m) {
    std::string alias = m.alias ? "alias " + std::to_string(*m.alias) : "";
    if (!m.name) return m.alias ? alias : "a metric with neither name nor alias";
    std::string label = "'" + shownText(*m.name) + "'";
    return m.alias ? label + " (" + alias + ")" : label;
}

}  // namespace vxhost::sparkplug
