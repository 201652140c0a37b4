// A port's point list as its configuration gives it: the rows of the CSV file
// of its `points` key (relative to the configuration file's folder), then its
// `point =` lines, checked against the port (point_check.h) at load, and
// against the cells its scan methods store once its plug-in is loaded (where
// a run starts, `vxhost check`, `describe`); without either, the points
// generated from its scan methods (point_names.h), which are made where they
// are served, not kept with the configuration (a file of thousands of ports
// would hold a point for every cell of each).
#pragma once

#include <filesystem>
#include <string>

#include "config.h"

namespace vxhost {

class Plugin;

// Settles a port's points once its section is read: port.points holds its
// `point =` lines; the file of port.pointsFile, when given, is read through
// `files` (a ConfigError at the `points` line when there is no source or it
// cannot be read).  `configFile` names the configuration in messages.
void settlePoints(PortConfig& port, const std::string& configFile, const PointFileSource& files);

// Once the port's plug-in is loaded: asks it which cells the scan methods
// store (askCells, point_cells.h) and checks the point list against them,
// filling each point's methods; a ConfigError at the row or line of a point
// whose cell no scan method stores.
void settlePointCells(PortConfig& port, const Plugin& plugin);

// A port's points: its point list's, or the points generated for it (its
// plug-in asked first: settlePointCells).
std::vector<PointDef> portPoints(const PortConfig& port);

// Files read from a folder: a relative name in it, an absolute one as it is;
// at most kMaxPointFileSize bytes.
PointFileSource pointFilesIn(const std::filesystem::path& folder);

}  // namespace vxhost
