// The run's metrics in the Prometheus text format (version 0.0.4), as
// /metrics serves them: per port and scan method the polls by result code and
// a histogram of their durations, per port the line's state and how often it
// was opened again, per point its value, the time of its last good value and
// its quality, the reloads, and what the other faces measure (the MQTT
// publisher's message counts).  Made on the thread that serves them, from the
// ports' tallies.
#pragma once

#include <string>
#include <string_view>

#include "run.h"

namespace vxhost {

inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string metricsText(const FaceRun& run);

}  // namespace vxhost
