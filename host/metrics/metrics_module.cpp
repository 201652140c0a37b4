// The metrics face's module (vxhost_metrics.so): `--metrics ADDR:PORT`
// serves the run's metrics without the web view, the Host header checked
// against [web] hosts; and the metrics are this face's document, which the
// web view serves at its own /metrics.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "face.h"
#include "host_names.h"
#include "metrics_server.h"
#include "metrics_text.h"

namespace {

using namespace vxhost;

class MetricsFace final : public Face {
public:
    MetricsFace(const ListenAddress& address, std::vector<std::string> hostNames, FaceRun& run)
        : server_(address, std::move(hostNames), run) {
        run.log().notice("metrics at " + server_.url());
    }

private:
    MetricsServer server_;
};

class MetricsSetup final : public FaceSetup {
public:
    MetricsSetup(std::optional<std::string> address, std::vector<std::string> hostNames)
        : address_(std::move(address)), hostNames_(std::move(hostNames)) {}
    bool wanted() const override { return address_.has_value(); }
    std::unique_ptr<Face> start(FaceRun& run) override {
        ListenAddress listen;
        try {
            listen = parseListenAddress(*address_);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(std::string("--metrics: ") + e.what());
        }
        return std::make_unique<MetricsFace>(listen, hostNames_, run);
    }

private:
    std::optional<std::string> address_;  // --metrics
    std::vector<std::string> hostNames_;  // [web] hosts
};

class MetricsModule final : public FaceModule {
public:
    std::unique_ptr<FaceSetup> setup(const FaceInput& input) const override {
        std::vector<HostsLine> lines;
        for (const SectionLine& l : input.section.lines) lines.push_back(HostsLine {l.key, l.value, l.line});
        try {
            return std::make_unique<MetricsSetup>(input.flag, webHostNames(lines, input.section.line));
        } catch (const HostsError& e) {
            throw FaceError(e.line(), e.what());
        }
    }
    std::optional<FaceDocument> document(FaceRun& run) const override {
        return FaceDocument {std::string(kMetricsContentType), metricsText(run)};
    }
};

}  // namespace

VXHOST_FACE_ENTRY(vxhost_face_metrics) {
    static const MetricsModule module;
    return module;
}
