// The metrics module (vxhost_metrics.so): the entry point through which
// vxhost serves the run's metrics for a run with --metrics.
#include <stdexcept>
#include <type_traits>

#include "metrics_server.h"
#include "services.h"

namespace {

// Ties the server's life to the RunService handed to the caller: destroying the service also ends
// the server's thread.
class MetricsService final : public vxhost::RunService {
public:
    MetricsService(const vxhost::ListenAddress& address, std::vector<std::string> hostNames)
        : server_(address, std::move(hostNames)) {}
    std::string url() const { return server_.url(); }

private:
    vxhost::MetricsServer server_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) std::unique_ptr<vxhost::RunService> vxhost_start_metrics(
    const vxhost::WebOptions& options, vxhost::Output& output) {
    vxhost::ListenAddress listen;
    try {
        listen = vxhost::parseListenAddress(options.address);
    } catch (const std::invalid_argument& e) {
        // Keeps the exception type and adds the option's name to the message.
        throw std::invalid_argument(std::string("--metrics: ") + e.what());
    }
    auto service = std::make_unique<MetricsService>(listen, options.hostNames);
    // The server is already listening here, so the address shows the real port even if port 0 was
    // asked for.
    output.notice("metrics at " + service->url());
    return service;
}

// Breaks the build if the function's signature drifts from the type declared for the entry point.
static_assert(std::is_same_v<decltype(&vxhost_start_metrics), vxhost::MetricsEntry>);
