#include "metrics_server.h"

#include "metrics_text.h"

namespace vxhost {
namespace {

HttpLimits metricsLimits() {
    HttpLimits limits;
    limits.bodyBytes = 1024;  // a GET has none
    limits.connections = 16;
    return limits;
}

}  // namespace

MetricsServer::MetricsServer(const ListenAddress& address, std::vector<std::string> hostNames, const FaceRun& run)
    : host_(address.host), server_("--metrics", address.host, address.port, metricsLimits(), std::move(hostNames), "[web] hosts") {
    server_.defaultHeader("X-Content-Type-Options", "nosniff");
    server_.get("/metrics", [&run](const std::shared_ptr<HttpExchange>& ex) {
        ex->respond({200, std::string(kMetricsContentType), metricsText(run), {{"Cache-Control", "no-store"}}});
    });
    server_.start();
}

std::string MetricsServer::url() const {
    bool v6 = host_.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(server_.port()) + "/metrics";
}

}  // namespace vxhost
