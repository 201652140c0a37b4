// The metrics module (vxhost_metrics.so): the entry point through which
// vxhost serves the run's metrics for a run with --metrics.
#include <stdexcept>
#include <type_traits>

#include "metrics_server.h"
#include "services.h"

namespace {

class MetricsService final : public vxhost::RunService {
public:
    explicit MetricsService(const vxhost::ListenAddress& address) : server_(address) {}
    std::string url() const { return server_.url(); }

private:
    vxhost::MetricsServer server_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) std::unique_ptr<vxhost::RunService> vxhost_start_metrics(
    const std::string& address, vxhost::Output& output) {
    vxhost::ListenAddress listen;
    try {
        listen = vxhost::parseListenAddress(address);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string("--metrics: ") + e.what());
    }
    auto service = std::make_unique<MetricsService>(listen);
    output.notice("metrics at " + service->url());
    return service;
}

static_assert(std::is_same_v<decltype(&vxhost_start_metrics), vxhost::MetricsEntry>);
