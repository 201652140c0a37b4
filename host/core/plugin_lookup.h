// Where a port's `plugin` value is looked for.
//
// The value is a path or a name:
//   - an absolute path is the file itself;
//   - a relative path (`drivers/satec_driver.so`, `satec_driver.so`) is looked
//     for in the configuration file's folder, then in each plug-in folder;
//   - a name, a value without '/' that does not end in ".so" (`satec`,
//     `satec_driver`), is also the plug-in <name>_driver.so (or <name>.so when
//     the name ends in "_driver") in each plug-in folder.
//
// The plug-in folders are the build's <exe_dir>/../plugins and the installed
// <exe_dir>/../lib/vantorix/drivers.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace vxhost {

// The files a `plugin` value may mean, in the order they are tried.
// `configDir` may be empty (no configuration folder: a demo).
std::vector<std::filesystem::path> pluginCandidates(std::string_view written, const std::filesystem::path& configDir,
                                                    std::span<const std::filesystem::path> pluginDirs);

// The plug-in file of a name (`satec` or `satec_driver`: satec_driver.so);
// empty when the value is not a name.
std::string pluginFileOfName(std::string_view written);

}  // namespace vxhost
