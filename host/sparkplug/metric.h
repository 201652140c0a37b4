// The metrics of the Sparkplug B face: what a metric is (its definition, as
// the births describe it) and what it holds at a moment (value, quality, time).
// The face's caller maps its points onto these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vxhost::sparkplug {

// The types a point can have, each sent as one Sparkplug datatype.
enum class MetricType { Bool, Int16, UInt16, Int32, UInt32, Int64, Float32, Float64, String };

// The Sparkplug datatype number of a type (Boolean 11, Int16 2, ...), and its name there.
std::uint32_t datatypeCode(MetricType type);
std::string_view datatypeName(MetricType type);

// A value: bool for Bool, std::int64_t for the signed types, std::uint64_t for
// the unsigned ones, double for both floating types, std::string for String.
using Value = std::variant<bool, std::int64_t, std::uint64_t, double, std::string>;

// The value in the form its type keeps (an integer of another signedness, a
// whole double for an integer type, an integer for a floating type), or
// nullopt when it does not fit the type's range or cannot be the type at all.
// A Float32 keeps only what a float holds exactly; NaN and infinities pass.
// A String must be valid UTF-8 without NUL (validText).
std::optional<Value> valueAs(MetricType type, const Value& value);

// Whether a text is valid UTF-8 without NUL, as every string of a payload and
// every level of a topic must be.
bool validText(std::string_view text);

// A point's quality, sent as the metric property "Quality" with the codes
// that Sparkplug host applications read: 192 good, 500 stale, 0 bad.
enum class Quality { Good, Stale, Bad };
std::int32_t qualityCode(Quality quality);

struct MetricDef {
    MetricDef() = default;
    MetricDef(std::string name, MetricType type, std::string unit = {}, std::string description = {},
              bool writable = false, double deadband = 0)
        : name(std::move(name)), type(type), unit(std::move(unit)), description(std::move(description)),
          writable(writable), deadband(deadband) {}

    std::string name;  // '/' separates folders
    MetricType type = MetricType::Float64;
    std::string unit;         // empty: none
    std::string description;  // empty: none
    bool writable = false;    // DCMD may write it
    // A numeric value is reported again once it moves further than this from
    // the value last reported; 0 reports every change.
    double deadband = 0;
    bool operator==(const MetricDef&) const = default;
};

struct MetricValue {
    std::optional<Value> value;  // none: not read yet, or unreadable
    Quality quality = Quality::Good;
    std::uint64_t timestamp = 0;  // UTC milliseconds of the reading; 0: the time it is sent
};

// A text from outside as a log line shows it: at most 64 bytes ("..." after
// a longer one), control characters as '?'.
std::string shownText(std::string_view text);

// A value as text, for log lines ("12.5", "true", "'on'").
std::string valueText(const Value& value);

}  // namespace vxhost::sparkplug
