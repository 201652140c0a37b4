// Scan-method descriptions: the plug-in records positioned text items
// (x,y,"text", ... with inner quotes doubled); the host lays them out as a table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vxhost {

struct DrawItem {
    int x = 0;
    int y = 0;
    std::string text;
};

// Parses a recorded description; nullopt when the text is not a list of items.
std::optional<std::vector<DrawItem>> parseDrawItems(std::string_view recorded);

// One table row per distinct y of each description, one column per distinct x
// over all of them; a row's last item may run past its column.  A column starts
// at its x position in characters (x / charWidth) unless the widest item of
// the column before pushes it further.  Rows are in the order given.
std::string renderDescriptionTable(const std::vector<std::vector<DrawItem>>& descriptions, int charWidth);

}  // namespace vxhost
