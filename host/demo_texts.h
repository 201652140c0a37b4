// The demo configurations, built in from examples/<driver>-demo.conf.
#pragma once

#include <string_view>

namespace vxhost::demo_text {
extern const std::string_view kTest;
extern const std::string_view kSatec;
}  // namespace vxhost::demo_text
