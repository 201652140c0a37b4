// Text and JSON forms of reports, trace lines and numbers; pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "report.h"

namespace vxhost {

// A number in C-locale form: whole numbers below 2^53 plainly ("3000000000"),
// others in their shortest round-trip form ("1.5", "1e+20"); never a locale's
// decimal comma.
std::string formatNumber(double value);
// A cell value: texts in double quotes, escaped; FLOAT cells in the shortest
// form of their single-precision value.
std::string formatValue(ValueKind kind, const Value& value);
std::string formatFloatCell(double value);
// A cell value as the JSON records give it: whole numbers without a fraction,
// FLOAT cells in the shortest form of their single-precision value, a number
// that is not finite as null, texts as well-formed UTF-8.
nlohmann::ordered_json jsonValue(ValueKind kind, const Value& value);
std::string formatTime(Clock::time_point t);  // "HH:MM:SS.mmm" local time
// ISO 8601 local date and time with the UTC offset: "2026-03-15T14:03:22.517+01:00".
std::string formatIsoTime(Clock::time_point t);
void appendIsoTime(std::string& out, Clock::time_point t);  // the same, added to out
// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(std::string_view text);
// A text of several lines with every line after the first indented.
std::string indentContinuation(std::string_view text, std::string_view indent);

// A write as its echo shows it: "write-word station 1 address 16 (0x0010) value
// 5 kind "" mode 0", the address with its hex form and, where the plug-in
// reads its hex digits as a decimal number, what it reads: "address 16
// (0x0010, read as 10)".
std::string describeWrite(const WriteRequest& request);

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

// A JSON string literal of a text (quotes included), the text read as
// jsonText() reads it.
std::string jsonString(std::string_view text);

// A text as a JSON string holds it: the text itself when it is UTF-8, else
// the text read as Latin-1 (plug-in texts come in any 8-bit code).
std::string jsonText(std::string_view text);

}  // namespace vxhost
