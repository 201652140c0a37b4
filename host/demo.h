// `vxhost demo <driver>`: simulated devices on pseudo-terminals, polled with
// the built-in example configuration of that driver.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config.h"

namespace vxhost {

struct DemoSetup {
    std::string_view driver;
    std::string_view configText;  // examples/<driver>-demo.conf
    // vxsim arguments (without --pty) for each port of the configuration, in order.
    std::vector<std::vector<std::string>> simulators;
};

// The demo of a driver, or nullptr.
const DemoSetup* findDemo(std::string_view driver);
// The names of all demos, comma-separated.
std::string demoNames();

// The demo configuration with each port's device replaced by devices[i].
HostConfig demoConfig(const DemoSetup& demo, const std::vector<std::string>& devices);

}  // namespace vxhost
