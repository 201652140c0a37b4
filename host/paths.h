// Where the host finds its neighbours: the folder of the running executable,
// the plug-ins folder next to it (<exe_dir>/../plugins) and the simulator.
#pragma once

#include <filesystem>

namespace vxhost {

std::filesystem::path executableDir();
std::filesystem::path pluginsDir();    // <exe_dir>/../plugins
std::filesystem::path simulatorPath(); // <exe_dir>/vxsim

}  // namespace vxhost
