#include "web_face.h"

#include <algorithm>

#include "web_reach.h"

namespace vxhost {

WebFace::WebFace(FaceRun& run, const std::string& address, std::vector<std::string> hostNames) : run_(run) {
    WebSettings settings;
    settings.address = parseWebAddress(address);
    settings.hostNames = hostNames;
    settings.metrics = [&run] { return run.document("metrics"); };
    std::vector<PortHandle*> ports;
    run.withPorts([&](std::span<PortHandle* const> list) { ports.assign(list.begin(), list.end()); });
    std::string writable;
    for (PortHandle* p : ports)
        if (webWrites(*p)) writable += (writable.empty() ? "" : ", ") + p->name();
    WebWriter writer = [&run](PortHandle& port, WebWriteRequest request, WebWriteDone done) {
        WriteJob job;
        job.requests.push_back(std::move(request));
        job.allowedOn = [](const PortHandle& successor) { return webWrites(successor); };
        run.submit(port, std::move(job), std::move(done));
    };
    view_ = std::make_unique<WebView>(ports, std::move(writer), settings);
    listenTo(ports);
    Log& log = run.log();
    WebReach reach = webReach(settings.address.host, view_->port(), hostNames, machineAddresses());
    log.notice("web view at " + reach.url);
    if (!reach.local.empty()) log.notice("web view also at " + reach.local + " on this machine");
    if (reach.beyondLoopback)
        log.notice("warning: the web view is served beyond loopback without TLS: its pages, the values and the "
                   "token of a write cross the network readable to anyone on the way; serve it on 127.0.0.1 behind "
                   "a TLS proxy (its name in [web] hosts), or only on a closed network",
                   LogLevel::Warning);
    if (writable.empty())
        log.notice("web view is read-only (no port has web_writes = yes)");
    else
        log.notice("web writes to port(s) " + writable + " need the token " + view_->token() + ": open " + reach.url +
                   "#token=" + view_->token());
}

WebFace::~WebFace() {
    listening_.clear();
    view_->stop();
}

void WebFace::listenTo(std::span<PortHandle* const> ports) {
    std::vector<std::pair<PortHandle*, std::unique_ptr<Listening>>> listening;
    for (PortHandle* p : ports) {
        auto kept = std::find_if(listening_.begin(), listening_.end(), [&](const auto& l) { return l.first == p; });
        if (kept != listening_.end()) listening.push_back(std::move(*kept));
        else listening.emplace_back(p, run_.listen(*p, view_->listener()));
    }
    listening_ = std::move(listening);  // the ports not among them are no longer heard
}

void WebFace::portsChanged(std::span<PortHandle* const> ports) {
    view_->replacePorts({ports.begin(), ports.end()});
    listenTo(ports);
}

}  // namespace vxhost
