// Commands from host applications (NCMD, DCMD): a payload from the broker
// checked and decoded into its metrics, and a metric's value checked against
// the metric it writes.  Anything that does not fit is refused with its
// reason: more than kMaxCommandBytes, more than kMaxCommandMetrics metrics,
// data sets, templates and nested property sets (a command has no use for
// them, and they nest without end), malformed protobuf, text that is not
// UTF-8.  Decoding needs memory in proportion to the payload only, and no
// recursion deeper than a metric's properties.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "metric.h"

namespace vxhost::sparkplug {

inline constexpr std::size_t kMaxCommandBytes = 64 * 1024;
inline constexpr std::size_t kMaxCommandMetrics = 256;
// Property values (all metrics together) a command may carry.
inline constexpr std::size_t kMaxCommandProperties = 1024;

// The value field a command metric had set.
enum class ValueField { None, Int, Long, Float, Double, Boolean, String, Bytes, Other };

struct CommandMetric {
    std::optional<std::string> name;
    std::optional<std::uint64_t> alias;
    std::optional<std::uint32_t> datatype;
    bool isNull = false;
    ValueField field = ValueField::None;
    std::uint64_t integer = 0;  // Int, Long, Boolean (0 or 1)
    double real = 0;            // Float, Double
    std::string text;           // String
};

struct Command {
    std::optional<std::uint64_t> seq;
    std::vector<CommandMetric> metrics;
};

// The command in `bytes`, or the reason it is refused.
std::variant<Command, std::string> decodeCommand(std::string_view bytes);

// The value `metric` writes to a metric of definition `def` (valueAs form),
// or why it cannot: a null, a datatype other than the metric's, a value field
// other than the datatype's, a value out of the type's range.  A UInt32 is
// taken from the uint32 field, as Sparkplug has it, and from the uint64 one,
// which some host applications use.
std::variant<Value, std::string> writeValue(const MetricDef& def, const CommandMetric& metric);

// How a command metric is named in a log line: "'name'", "alias 7", "'name' (alias 7)".
std::string commandMetricLabel(const CommandMetric& metric);

}  // namespace vxhost::sparkplug
