// Encoding a Sparkplug B payload (sparkplug_b.proto) from the metrics of one
// message.  The session (session.h) says what each message holds; this file
// only writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metric.h"

namespace vxhost::sparkplug {

// The property keys of a metric's engineering units and description, as the
// common host applications take them for a tag's properties, and the key of
// its quality, which Sparkplug names.
inline constexpr std::string_view kUnitProperty = "engUnit";
inline constexpr std::string_view kDescriptionProperty = "documentation";
inline constexpr std::string_view kQualityProperty = "Quality";

struct MetricOut {
    std::string_view name;  // empty: the metric goes by its alias alone
    std::optional<std::uint64_t> alias;
    std::uint64_t timestamp = 0;
    MetricType type = MetricType::Bool;
    bool withDatatype = false;     // births say the datatype, data messages do not
    const Value* value = nullptr;  // in the form valueAs() gives for `type`; nullptr: is_null
    bool historical = false;
    std::string_view unit;         // empty: no unit property
    std::string_view description;  // empty: no description property
    std::optional<Quality> quality;  // none: no Quality property
};

struct PayloadOut {
    std::uint64_t timestamp = 0;
    std::optional<std::uint64_t> seq;  // none: an NDEATH
    std::vector<MetricOut> metrics;
};

// The payload's bytes.
std::string encodePayload(const PayloadOut& payload);

}  // namespace vxhost::sparkplug
