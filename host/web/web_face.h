// The web view as a face of the run: the view of the run's ports, listening
// to each of them, its writes submitted to the run, its /metrics the metrics
// face's document.  It prints where it serves and, when some port takes
// writes, the token they need.  Start it before the lines open and the ports
// run.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "face.h"
#include "web_view.h"

namespace vxhost {

class WebFace final : public Face {
public:
    // `address`: --http's [ADDRESS:]PORT; `hostNames`: names the Host header
    // may give besides the built-in ones ([web] hosts).  Throws
    // std::invalid_argument for an address that is none, std::runtime_error
    // for one that cannot be bound.
    WebFace(FaceRun& run, const std::string& address, std::vector<std::string> hostNames = {});
    ~WebFace() override;

    WebView& view() { return *view_; }
    void portsChanged(std::span<PortHandle* const> ports) override;

private:
    void listenTo(std::span<PortHandle* const> ports);

    FaceRun& run_;
    std::unique_ptr<WebView> view_;
    // The ports listened to, each with its subscription.
    std::vector<std::pair<PortHandle*, std::unique_ptr<Listening>>> listening_;
};

}  // namespace vxhost
