/*
 * Parses vxhost's line-per-object output and picks polls and stored cells out of it for tests to
 * compare. The null that a failed method lookup returns can go straight into the two value
 * lookups, which treat it, like a record without "values", as having stored nothing.
 */
#include "json_lines.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vxhost::e2e {

std::vector<Json> jsonLines(const std::string& out) {
    std::vector<Json> records;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // With exceptions off, a malformed or empty line comes back discarded, so it fails the
        // test while later lines are still read.
        Json j = Json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
            ADD_FAILURE() << "not a JSON object: " << line;
            continue;
        }
        records.push_back(std::move(j));
    }
    return records;
}

Json methodRecord(const std::vector<Json>& records, int method) {
    for (const Json& r : records)
        if (r.value("method", -1) == method) return r;
    return nullptr;
}

std::map<std::string, Json> storedValues(const Json& record) {
    std::map<std::string, Json> values;
    if (!record.is_object() || !record.contains("values")) return values;
    for (const Json& v : record["values"])
        values[v["buffer"].get<std::string>() + "[" + std::to_string(v["address"].get<int>()) + "]"] = v["value"];
    return values;
}

int storedCount(const Json& record, const std::string& buffer) {
    int n = 0;
    if (!record.is_object() || !record.contains("values")) return 0;
    for (const Json& v : record["values"]) n += v["buffer"] == buffer;
    return n;
}

}  // namespace vxhost::e2e
