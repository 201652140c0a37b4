#include "metrics_server.h"

#include <pthread.h>
#include <signal.h>

#include <httplib.h>

#include <stdexcept>
#include <thread>

#include "metrics_text.h"
#include "run_status.h"

namespace vxhost {
namespace {

// Connections served at once; more wait their turn.
constexpr std::size_t kServerThreads = 4;
// A GET has no body: anything larger than this is refused.
constexpr std::size_t kMaxRequestBody = 1024;

}  // namespace

struct MetricsServer::Server {
    httplib::Server http;
    std::thread thread;
    std::string host;
    int port = 0;
};

MetricsServer::MetricsServer(const ListenAddress& address) : server_(std::make_unique<Server>()) {
    httplib::Server& http = server_->http;
    http.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    http.set_payload_max_length(kMaxRequestBody);
    http.set_keep_alive_timeout(2);
    http.set_read_timeout(5);
    http.set_write_timeout(5);
    http.set_default_headers({{"X-Content-Type-Options", "nosniff"}});
    http.Get("/metrics", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(metricsText(RunStatus::current()), std::string(kMetricsContentType));
    });
    server_->host = address.host;
    int bound = address.port == 0 ? http.bind_to_any_port(address.host)
                                  : (http.bind_to_port(address.host, address.port) ? address.port : -1);
    if (bound <= 0)
        throw std::runtime_error("--metrics: cannot listen on " + address.host + ":" + std::to_string(address.port));
    server_->port = bound;
    server_->thread = std::thread([this] {
        // SIGINT, SIGTERM and SIGHUP are the host's watcher's; a closed
        // connection is a failed send, not a SIGPIPE.
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        server_->http.listen_after_bind();
    });
}

MetricsServer::~MetricsServer() {
    server_->http.stop();
    if (server_->thread.joinable()) server_->thread.join();
}

std::string MetricsServer::url() const {
    bool v6 = server_->host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + server_->host + "]" : server_->host) + ":" + std::to_string(server_->port) + "/metrics";
}

}  // namespace vxhost
