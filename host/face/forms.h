// The forms of numbers, values, texts and times that every face writes the
// same: numbers in the C locale's form, a FLOAT cell as its single-precision
// value, plug-in texts as UTF-8, times in ISO 8601 with their UTC offset.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "values.h"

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
// ISO 8601 local date and time with the UTC offset: "2026-03-15T14:03:22.517+01:00".
std::string formatIsoTime(Clock::time_point t);
void appendIsoTime(std::string& out, Clock::time_point t);  // the same, added to out
// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(std::string_view text);
// A JSON string literal of a text (quotes included), the text read as
// jsonText() reads it.
std::string jsonString(std::string_view text);
// A text as a JSON string holds it: the text itself when it is UTF-8, else
// the text read as Latin-1 (plug-in texts come in any 8-bit code).
std::string jsonText(std::string_view text);

}  // namespace vxhost
