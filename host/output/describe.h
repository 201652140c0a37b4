// Scan-method descriptions: the plug-in records positioned text items
// (x,y,"text", ... with inner quotes doubled); the host lays them out as a table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"

namespace vxhost {

struct DrawItem {
    int x = 0;
    int y = 0;
    std::string text;
};

// Parses a recorded description; nullopt when the text is not a list of items.
std::optional<std::vector<DrawItem>> parseDrawItems(std::string_view recorded);

// The descriptions laid out as the plug-in placed them: one line per distinct
// y of each description (top to bottom), each text at its x position in
// characters (x / charWidth), or one space past the text before it when that
// one ran over.  labels[i] (padded to the widest label) stands before the
// first line of description i.
std::string renderDescriptionTable(const std::vector<std::vector<DrawItem>>& descriptions, int charWidth,
                                   const std::vector<std::string>& labels = {});

// A port's points as `describe` lists them: a line saying where they come
// from, then a row per point (name, cell, type, scaling, unit, Modbus place,
// write, description) in columns; generated points are counted, not listed.
std::string renderPointList(const PortConfig& port);

}  // namespace vxhost
