/*
 * Keeps one fixed table that pairs a driver name with its configuration text and simulator
 * arguments. Lookup and name listing walk that table in order, and demoConfig parses a row's text
 * and points its ports at the caller's devices.
 */
#include "demo.h"

#include "demo_texts.h"

namespace vxhost {
namespace {

const std::vector<DemoSetup>& demos() {
    // Built on the first call and kept until exit, so pointers from findDemo stay valid.
    static const std::vector<DemoSetup> rows {
        {"test", demo_text::kTest, {{"test"}}},
        {"satec", demo_text::kSatec, {{"satec", "--form", "modbus"}, {"satec", "--form", "ascii"}}},
        {"gmpc2", demo_text::kGmpc2, {{"gmpc2", "--stations", "1:GIPAM,2:uRTU,3:uRTU2,4:GIMAC3,5:IMC2,6:PAM2000"}}},
    };
    return rows;
}

}  // namespace

const DemoSetup* findDemo(std::string_view driver) {
    for (const DemoSetup& d : demos())
        if (d.driver == driver) return &d;
    return nullptr;
}

std::string demoNames() {
    std::string names;
    for (const DemoSetup& d : demos()) names += (names.empty() ? "" : ", ") + std::string(d.driver);
    return names;
}

HostConfig demoConfig(const DemoSetup& demo, const std::vector<std::string>& devices) {
    HostConfig config = parseConfig(demo.configText, "examples/" + std::string(demo.driver) + "-demo.conf (built in)");
    config.directory.clear();  // plug-ins come from the plug-ins folder
    // Pairs by position; ports beyond the end of devices keep their configured device.
    for (std::size_t i = 0; i < config.ports.size() && i < devices.size(); ++i) config.ports[i].line.device = devices[i];
    return config;
}

}  // namespace vxhost
