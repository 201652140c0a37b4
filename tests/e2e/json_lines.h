// vxhost's --json output, parsed: one object per line.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vxhost::e2e {

using Json = nlohmann::json;

// Every line of the output as a JSON object; a line that is not one fails
// the current test and is left out.
std::vector<Json> jsonLines(const std::string& out);

// The poll record of scan method `method` (null when there is none).
Json methodRecord(const std::vector<Json>& records, int method);

// What a poll record stored, by "BUFFER[address]", e.g. "WORD[3]".
std::map<std::string, Json> storedValues(const Json& record);
// The number of values a poll record stored in one buffer.
int storedCount(const Json& record, const std::string& buffer);

}  // namespace vxhost::e2e
