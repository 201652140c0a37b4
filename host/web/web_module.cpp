// The web view's module (vxhost_web.so): the face of `--http ADDR:PORT`, the
// Host header checked against [web] hosts.
#include <optional>
#include <string>
#include <vector>

#include "face.h"
#include "host_names.h"
#include "web_face.h"

namespace {

using namespace vxhost;

class WebSetup final : public FaceSetup {
public:
    WebSetup(std::optional<std::string> address, std::vector<std::string> hostNames)
        : address_(std::move(address)), hostNames_(std::move(hostNames)) {}
    bool wanted() const override { return address_.has_value(); }
    std::unique_ptr<Face> start(FaceRun& run) override { return std::make_unique<WebFace>(run, *address_, hostNames_); }

private:
    std::optional<std::string> address_;  // --http
    std::vector<std::string> hostNames_;  // [web] hosts
};

class WebModule final : public FaceModule {
public:
    std::unique_ptr<FaceSetup> setup(const FaceInput& input) const override {
        // A port's web_writes: whether the view may write to it (webWrites()).
        for (const ConfiguredPort& port : input.ports)
            for (const SectionLine& l : port.lines)
                if (l.value != "yes" && l.value != "no")
                    throw FaceError(l.line, "value of 'web_writes' must be yes or no, got '" + l.value + "'");
        std::vector<HostsLine> lines;
        for (const SectionLine& l : input.section.lines) lines.push_back(HostsLine {l.key, l.value, l.line});
        try {
            return std::make_unique<WebSetup>(input.flag, webHostNames(lines, input.section.line));
        } catch (const HostsError& e) {
            throw FaceError(e.line(), e.what());
        }
    }
};

}  // namespace

VXHOST_FACE_ENTRY(vxhost_face_web) {
    static const WebModule module;
    return module;
}
