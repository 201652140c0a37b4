// The Sparkplug B face's module (vxhost_sparkplug.so): the face of a run with
// a [sparkplug] section, or the demo's --sparkplug BROKER.
#include <cstdlib>
#include <optional>
#include <string>

#include "face.h"
#include "mqtt_link.h"
#include "settings.h"
#include "sparkplug_face.h"

namespace {

using namespace vxhost;
using namespace vxhost::sparkplug;

class SparkplugSetup final : public FaceSetup {
public:
    SparkplugSetup(std::optional<FaceSettings> settings, FaceNeeds needs, std::vector<FaceWarning> warnings = {})
        : settings_(std::move(settings)), needs_(std::move(needs)), warnings_(std::move(warnings)) {}
    bool wanted() const override { return settings_.has_value(); }
    std::string describe() const override {
        if (!settings_) return {};
        const SparkplugSettings& c = settings_->connection;
        return "sparkplug: edge node spBv1.0/" + c.groupId + "/" + c.edgeNodeId + " on " + c.broker;
    }
    FaceNeeds needs() const override { return needs_; }
    std::vector<FaceWarning> warnings() const override { return warnings_; }
    std::unique_ptr<Face> start(FaceRun& run) override { return std::make_unique<SparkplugFace>(*settings_, run); }

private:
    std::optional<FaceSettings> settings_;
    FaceNeeds needs_;
    std::vector<FaceWarning> warnings_;
};

constexpr const char* kFileKeys[] = {"password_file", "ca_file", "cert_file", "key_file"};

// Where the bdSeq is kept when state_file does not say: the service's state
// folder ($STATE_DIRECTORY, /var/lib/vxhost under systemd), else nowhere (a
// run by hand starts at bdSeq 0).
std::filesystem::path defaultStateFile(const std::string& edgeNode) {
    const char* dir = std::getenv("STATE_DIRECTORY");
    if (!dir || !*dir) return {};
    std::string first(dir);
    if (auto colon = first.find(':'); colon != std::string::npos) first.resize(colon);
    return std::filesystem::path(first) / ("sparkplug-" + edgeNode + ".bdseq");
}

// The port names of `writes`: separated by commas or blanks.
std::vector<std::string> portNames(const std::string& value) {
    std::vector<std::string> names;
    std::string name;
    for (char c : value + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!name.empty()) names.push_back(name);
            name.clear();
        } else {
            name += c;
        }
    }
    return names;
}

class SparkplugModule final : public FaceModule {
public:
    std::unique_ptr<FaceSetup> setup(const FaceInput& input) const override {
        if (input.flag) {
            std::vector<SettingLine> lines {{"broker", *input.flag, {"--sparkplug", 0}}};
            FaceSettings s;
            for (const ConfiguredPort& p : input.ports) s.writePorts.push_back(p.name);  // the demo's simulators
            try {
                s.connection = sparkplugSettings(lines, {"--sparkplug", 0}, localHostName());
            } catch (const SparkplugSettingsError& e) {
                throw FaceUsageError(e.what());
            }
            return std::make_unique<SparkplugSetup>(std::move(s), FaceNeeds {});
        }
        if (!input.section.given()) return std::make_unique<SparkplugSetup>(std::nullopt, FaceNeeds {});
        refuseRepeatedKeys(input.section);
        std::vector<SettingLine> lines;
        std::filesystem::path stateFile;
        bool stateGiven = false;
        FaceNeeds needs;
        std::vector<std::string> writePorts;
        for (const SectionLine& l : input.section.lines) {
            if (l.key == "writes") {
                writePorts = portNames(l.value);
                for (const std::string& name : writePorts)
                    if (!input.findPort(name))
                        throw FaceError(l.line, "writes names port '" + name + "', which the file does not have");
                continue;
            }
            if (l.key == "state_file") {
                if (l.value.empty()) throw FaceError(l.line, "state_file is empty");
                stateFile = l.value;
                stateGiven = true;
                continue;
            }
            for (const char* key : kFileKeys)
                if (l.key == key && !l.value.empty()) needs.files.push_back(FaceFile {l.line, key, l.value});
            lines.push_back(SettingLine {l.key, l.value, {input.file, l.line}});
        }
        FaceSettings s;
        try {
            s.connection = sparkplugSettings(lines, {input.file, input.section.line}, localHostName());
        } catch (const SparkplugSettingsError& e) {
            // The fault's own line: the parser's text is "<file>:<line>: <reason>".
            std::string text = e.what();
            std::string head = input.file + ":";
            int line = input.section.line;
            if (text.rfind(head, 0) == 0) {
                std::size_t end = text.find(": ", head.size());
                if (end != std::string::npos) {
                    line = std::atoi(text.substr(head.size(), end - head.size()).c_str());
                    text = text.substr(end + 2);
                }
            }
            throw FaceError(line, text);
        }
        s.writePorts = std::move(writePorts);
        s.stateFile = stateGiven ? stateFile : defaultStateFile(s.connection.edgeNodeId);
        return std::make_unique<SparkplugSetup>(std::move(s), std::move(needs), mqttWarnings(input.section));
    }
};

}  // namespace

VXHOST_FACE_ENTRY(vxhost_face_sparkplug) {
    static const SparkplugModule module;
    return module;
}
