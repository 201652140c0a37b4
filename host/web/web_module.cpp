// The web view's module (vxhost_web.so): the entry point through which vxhost
// starts the view for a run with --http.
#include <type_traits>

#include "services.h"
#include "web_ports.h"

namespace {

class WebViewService final : public vxhost::RunService {
public:
    WebViewService(const vxhost::WebOptions& options, const std::vector<vxhost::Port*>& ports, vxhost::Output& output)
        : view_(options.address, ports, output, options.hostNames) {}
    void portsChanged(const std::vector<vxhost::Port*>& ports) override { view_.portsChanged(ports); }

private:
    vxhost::SessionWebView view_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) std::unique_ptr<vxhost::RunService> vxhost_start_web_view(
    const vxhost::WebOptions& options, const std::vector<vxhost::Port*>& ports, vxhost::Output& output) {
    return std::make_unique<WebViewService>(options, ports, output);
}

static_assert(std::is_same_v<decltype(&vxhost_start_web_view), vxhost::WebViewEntry>);
