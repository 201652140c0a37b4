// The demo configurations, built in from examples/<driver>-demo.conf.
#pragma once

#include <string_view>

namespace vxhost::demo_text {
extern const std::string_view kTest;
extern const std::string_view kSatec;
extern const std::string_view kGmpc2;
}  // namespace vxhost::demo_text
