// The web view of a session's ports for `poll` and `demo --http`: what each
// port shows, and the writer that hands a write from the page to the port's
// polling thread (it runs between two polls and its result goes to the
// output like any write).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "output.h"
#include "port.h"
#include "web_view.h"

namespace vxhost {

// How the web view describes a port.
WebPortInfo webPortInfo(Port& port);

// While it lives, the web view serves the ports and follows the output.
// Start it before the lines open and the ports run; it prints where it
// serves and, when some port takes writes, the token they need.
class SessionWebView {
public:
    // `hostNames`: names the Host header may give besides the built-in ones.
    SessionWebView(const std::string& address, const std::vector<Port*>& ports, Output& output,
                   std::vector<std::string> hostNames = {}, WebDocument metrics = {});
    ~SessionWebView();
    SessionWebView(const SessionWebView&) = delete;
    SessionWebView& operator=(const SessionWebView&) = delete;

    WebView& view() { return *view_; }
    // A reload changed the ports (see RunService::portsChanged).
    void portsChanged(const std::vector<Port*>& ports);

private:
    Output& output_;
    std::unique_ptr<WebView> view_;
};

}  // namespace vxhost
