// The web view's page, host/web/index.html, built into vxhost.
#pragma once

#include <string_view>

namespace vxhost {

std::string_view webPage();

}  // namespace vxhost
