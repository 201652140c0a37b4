// What the tests of the Sparkplug face share: an output that records what the
// session publishes, and a payload decoded (by protobuf-c) into JSON for checks:
//   {"timestamp": T, "seq": S, "metrics": [{"name", "alias", "timestamp",
//    "datatype", "is_null", "is_historical", "int"|"long"|"float"|"double"|
//    "bool"|"string": value, "properties": {key: value}}]}
// with only the fields the payload has.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "session.h"

namespace vxhost::sparkplug::test {

struct Published {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
};

class Recorder : public SessionOutput {
public:
    void publish(const std::string& topic, const std::string& payload, int qos, bool retain) override {
        messages.push_back(Published {topic, payload, qos, retain});
    }
    void disconnect() override { ++disconnects; }
    void log(const std::string& line) override { logs.push_back(line); }

    // The messages since the last take(), and forgets them.
    std::vector<Published> take() {
        std::vector<Published> out;
        out.swap(messages);
        return out;
    }

    std::vector<Published> messages;
    std::vector<std::string> logs;
    int disconnects = 0;
};

// The payload as JSON (see above); throws when protobuf-c cannot decode it.
nlohmann::json decoded(const std::string& payload);

// The message type level of a topic ("NBIRTH", "DDATA", ...).
std::string typeOf(const std::string& topic);

}  // namespace vxhost::sparkplug::test
