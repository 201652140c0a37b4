// The output's forms of reports: the cycle block, the trace line and a write's
// text and JSON line; pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "forms.h"
#include "reports.h"
#include "text_forms.h"

namespace vxhost {

std::string formatTime(Clock::time_point t);  // "HH:MM:SS.mmm" local time
// "1 ok", "1001 time-out", "2006 failed: <text>".
std::string formatResult(int result, std::string_view error);

// The block printed after each cycle of a port.
std::string formatCycleText(const CycleReport& cycle);
// One trace line: time, port, direction ("TX", "RX" or "RX dropped") and the bytes in hex.
std::string formatTraceLine(Clock::time_point t, std::string_view port, std::string_view direction,
                            std::span<const std::uint8_t> bytes);
std::string formatWriteText(const WriteReport& write);

// One JSON object (one line, no newline) for a write.
std::string formatWriteJson(const WriteReport& write);

}  // namespace vxhost
