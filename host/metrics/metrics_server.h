// `--metrics ADDR:PORT`: a small HTTP server that answers GET /metrics with
// the run's metrics (metrics_text.h) and nothing else, on its own threads.
// It holds the web view's limits: small requests only, time-outs on every
// connection, a few connections served at once.
#pragma once

#include <memory>
#include <string>

#include "modbus_tcp_settings.h"  // ListenAddress

namespace vxhost {

class MetricsServer {
public:
    // Binds the address and starts serving; throws std::runtime_error when it
    // cannot be bound.
    explicit MetricsServer(const ListenAddress& address);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // e.g. "http://127.0.0.1:9464/metrics"
    std::string url() const;

private:
    struct Server;
    std::unique_ptr<Server> server_;
};

}  // namespace vxhost
