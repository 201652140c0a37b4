#include "web_ports.h"

#include <algorithm>

#include "web_reach.h"

namespace vxhost {
namespace {

// A write waits for the poll in progress (at most twice the read time-out and
// 5 s) and then takes up to its own time-outs, with some sleeps in between.
std::chrono::milliseconds writeWait(const std::vector<Port*>& ports) {
    int longest = 0;
    for (Port* p : ports) longest = std::max(longest, 2 * (p->config().readTimeout + p->config().writeTimeout));
    return std::chrono::seconds(longest + 15);
}

WebWriter portWriter(const std::vector<Port*>& ports, Output& output) {
    return [ports, &output](const std::string& name, const WebWriteRequest& w, WebWriteDone done) {
        auto port = std::find_if(ports.begin(), ports.end(), [&](Port* p) { return p->config().name == name; });
        if (port == ports.end()) return;  // the view checks the name first
        Port* target = *port;
        target->tasks().post([target, w, done = std::move(done), &output] {
            WriteReport report = target->write(w);
            output.write(report);
            done(std::move(report));
        });
    };
}

}  // namespace

WebPortInfo webPortInfo(Port& port) {
    WebPortInfo info;
    info.name = port.config().name;
    info.number = port.config().number;
    info.driver = port.plugin().title();
    info.device = port.config().line.device;
    info.writes = port.config().webWrites;
    info.target = writeTarget(port.config(), port.plugin());
    for (const ScanMethodConfig& m : port.config().methods)
        info.methods.push_back(
            {m.index, m.stationName, m.station, m.dataType, valueTypeBuffer(m.valueType), m.readAddress, m.bufAddress, m.readSize});
    return info;
}

SessionWebView::SessionWebView(const std::string& address, const std::vector<Port*>& ports, Output& output,
                               std::vector<std::string> hostNames)
    : output_(output) {
    WebSettings settings;
    settings.address = parseWebAddress(address);
    settings.hostNames = hostNames;
    settings.writeWait = writeWait(ports);
    std::vector<WebPortInfo> infos;
    std::string writable;
    for (Port* p : ports) {
        infos.push_back(webPortInfo(*p));
        if (p->config().webWrites) writable += (writable.empty() ? "" : ", ") + p->config().name;
    }
    view_ = std::make_unique<WebView>(std::move(infos), portWriter(ports, output), settings);
    output_.addObserver(*view_);
    WebReach reach = webReach(settings.address.host, view_->port(), hostNames, machineAddresses());
    output_.notice("web view at " + reach.url);
    if (!reach.local.empty()) output_.notice("web view also at " + reach.local + " on this machine");
    if (reach.beyondLoopback)
        output_.notice("warning: the web view is served beyond loopback without TLS: its pages, the values and the "
                       "token of a write cross the network readable to anyone on the way; serve it on 127.0.0.1 behind "
                       "a TLS proxy (its name in [web] hosts), or only on a closed network",
                       LogLevel::Warning);
    if (writable.empty())
        output_.notice("web view is read-only (no port has web_writes = yes)");
    else
        output_.notice("web writes to port(s) " + writable + " need the token " + view_->token() + ": open " +
                       reach.url + "#token=" + view_->token());
}

void SessionWebView::portsChanged(const std::vector<Port*>& ports) {
    std::vector<WebPortInfo> infos;
    for (Port* p : ports) infos.push_back(webPortInfo(*p));
    view_->replacePorts(std::move(infos), portWriter(ports, output_), writeWait(ports));
}

SessionWebView::~SessionWebView() {
    output_.removeObserver(*view_);
    view_->stop();
}

}  // namespace vxhost
