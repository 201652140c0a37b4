// The positioned items "x,y,\"text\"," of a description text, split apart the
// way the host reads a description (nothing when it is not one).
#pragma once

#include <string_view>
#include <vector>

#include "describe.h"

namespace vxtest {

using DrawnItem = vxhost::DrawItem;
inline std::vector<DrawnItem> ParseDrawnItems(std::string_view description) {
    return vxhost::parseDrawItems(description).value_or(std::vector<DrawnItem> {});
}

}  // namespace vxtest
