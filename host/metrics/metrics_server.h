// `--metrics ADDR:PORT`: an HTTP server that answers GET /metrics with the
// run's metrics (metrics_text.h) and nothing else, on its own thread.  It is
// the faces' HTTP server (http_server.h) with its limits: a bounded request,
// a deadline for it, a cap on connections, and the Host header checked.
#pragma once

#include <string>
#include <vector>

#include "http_server.h"
#include "listen_address.h"
#include "run.h"

namespace vxhost {

class MetricsServer {
public:
    // Binds the address and starts serving; throws std::runtime_error when it
    // cannot be bound.  `hostNames`: names the Host header may give besides
    // the address itself ([web] hosts).
    MetricsServer(const ListenAddress& address, std::vector<std::string> hostNames, const FaceRun& run);

    // e.g. "http://127.0.0.1:9464/metrics"
    std::string url() const;

private:
    std::string host_;
    HttpServer server_;
};

}  // namespace vxhost
