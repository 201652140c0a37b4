// Where the host finds its neighbours: the folder of the running executable,
// the plug-in folders, the example files and the simulator.
//
// Two trees are known: the build's (bin/vxhost, plugins/) and the installed
// one (bin/vxhost, lib/vantorix/drivers/, share/vantorix/examples/), both
// relative to the executable's folder so that any install prefix works.
#pragma once

#include <filesystem>
#include <vector>

namespace vxhost {

std::filesystem::path executableDir();
// The plug-in folders, in lookup order: <exe_dir>/../plugins (the build's),
// <exe_dir>/../lib/vantorix/drivers (the installed one).
std::vector<std::filesystem::path> pluginDirs();
// The installed example files: <exe_dir>/../share/vantorix/examples.
std::filesystem::path installedExamplesDir();
std::filesystem::path simulatorPath(); // <exe_dir>/vxsim

}  // namespace vxhost
