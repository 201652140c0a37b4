#include "mqtt_settings.h"

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>

#include "forms.h"

namespace vxhost {
namespace {

std::vector<std::string> names(std::string_view value) {
    std::vector<std::string> out;
    std::string word;
    for (char c : std::string(value) + " ") {
        if (c == ' ' || c == ',' || c == '\t') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

using KeyRow = MqttKeyRow<MqttSettings>;
// A connection key: taken as mqtt_link.h takes it.
constexpr auto link = &mqttLinkRow<MqttSettings>;

const std::array kKeys {
    link("broker"),
    link("client_id"),
    link("user"),
    link("password_file"),
    link("password_env"),
    link("ca_file"),
    link("cert_file"),
    link("key_file"),
    KeyRow {"prefix", [](MqttSettings& s, std::string_view v) { s.prefix = v; }},
    KeyRow {"qos", [](MqttSettings& s, std::string_view v) { s.qos = static_cast<int>(settingNumber("qos", v, 0, 1)); }},
    link("keep_alive"),
    KeyRow {"values",
            [](MqttSettings& s, std::string_view v) {
                if (v == "record") s.values = MqttValues::Record;
                else if (v == "topics") s.values = MqttValues::Topics;
                else if (v == "cells") s.values = MqttValues::Cells;
                else if (v == "topics+cells") s.values = MqttValues::TopicsAndCells;
                else
                    throw std::invalid_argument("value of 'values' must be 'record', 'topics', 'cells' or 'topics+cells', got '" +
                                                std::string(v) + "'");
            }},
    KeyRow {"records",
            [](MqttSettings& s, std::string_view v) {
                if (v == "batch") s.records = MqttRecords::Batch;
                else if (v == "each") s.records = MqttRecords::Each;
                else throw std::invalid_argument("value of 'records' must be 'batch' or 'each', got '" + std::string(v) + "'");
            }},
    KeyRow {"batch_format",
            [](MqttSettings& s, std::string_view v) {
                if (v == "array") s.batchForm = MqttBatchForm::Array;
                else if (v == "lines") s.batchForm = MqttBatchForm::Lines;
                else throw std::invalid_argument("value of 'batch_format' must be 'array' or 'lines', got '" + std::string(v) + "'");
            }},
    link("buffer"),
    KeyRow {"writes", [](MqttSettings& s, std::string_view v) { s.writePorts = names(v); }},
};

bool topicLevelsValid(std::string_view prefix) {
    if (prefix.empty() || prefix.front() == '/' || prefix.back() == '/') return false;
    return std::none_of(prefix.begin(), prefix.end(), [](char c) { return c == '+' || c == '#' || c == '\0'; });
}

// A long name shown in part.
std::string shown(std::string_view name) {
    return name.size() <= 40 ? std::string(name) : std::string(name.substr(0, 32)) + "... (" + std::to_string(name.size()) + " bytes)";
}

void checkPrefixLength(const std::string& prefix, std::string_view port) {
    std::size_t most = maxMqttPrefix(port);
    if (prefix.size() <= most) return;
    throw MqttSettingsError("prefix", "prefix is " + std::to_string(prefix.size()) + " bytes long: a topic holds at most " +
                                          std::to_string(kMaxMqttTopic) + " bytes, which leaves the prefix " +
                                          std::to_string(most) +
                                          (port.empty() ? std::string() : " with port '" + shown(port) + "'"));
}

}  // namespace

bool MqttSettings::writesEnabled(std::string_view port) const {
    return std::find(writePorts.begin(), writePorts.end(), port) != writePorts.end();
}

void checkMqttSettings(const MqttSettings& s) {
    checkMqttBroker(s);
    checkPrefixLength(s.prefix, "");
    for (const std::string& port : s.writePorts) checkPrefixLength(s.prefix, port);
    if (!validUtf8(s.prefix)) throw MqttSettingsError("prefix", "prefix is not UTF-8 text, which a topic is");
    if (!topicLevelsValid(s.prefix))
        throw MqttSettingsError("prefix", "prefix '" + s.prefix +
                                              "' must be a topic without '+' or '#' that neither starts nor ends with '/'");
    checkMqttLink(s);
}

std::optional<MqttSettings> mqttSettings(const FaceInput& input) {
    const FaceSection& section = input.section;
    if (!section.given()) return std::nullopt;
    refuseRepeatedKeys(section);
    MqttSettings s;
    for (const SectionLine& e : section.lines) {
        if (e.key == "password")
            throw FaceError(e.line, std::string(kPasswordNotInFile));
        auto row = std::find_if(kKeys.begin(), kKeys.end(), [&](const KeyRow& r) { return r.key == e.key; });
        if (row == kKeys.end()) throw FaceError(e.line, "unknown key '" + e.key + "' in [mqtt] (keys: " + mqttKeyList(kKeys) + ")");
        try {
            row->take(s, e.value);
        } catch (const std::invalid_argument& bad) {
            throw FaceError(e.line, bad.what());
        }
    }
    if (!section.find("broker")) throw FaceError(section.line, "[mqtt] has no 'broker' key (e.g. tcp://localhost:1883)");
    try {
        checkMqttSettings(s);
        for (const ConfiguredPort& port : input.ports) checkPrefixLength(s.prefix, port.name);
    } catch (const MqttSettingsError& bad) {
        const SectionLine* at = section.find(bad.key());
        throw FaceError(at ? at->line : section.line, bad.what());
    }
    if (const SectionLine* writes = section.find("writes"))
        for (const std::string& name : s.writePorts)
            if (!input.findPort(name))
                throw FaceError(writes->line, "writes names port '" + name + "', which the file does not have");
    return s;
}

std::size_t maxMqttPrefix(std::string_view port) {
    std::size_t tail = (port.empty() ? 0 : 1 + port.size()) + kMqttTopicTail;
    return tail < kMaxMqttTopic ? kMaxMqttTopic - tail : 0;
}

}  // namespace vxhost
