#include "paths.h"

#include <system_error>

// The installed tree's folders below the prefix; the build hands over the
// same texts its install rules use.
#ifndef VX_INSTALL_PLUGIN_DIR
#define VX_INSTALL_PLUGIN_DIR "lib/vantorix/drivers"
#endif
#ifndef VX_INSTALL_EXAMPLES_DIR
#define VX_INSTALL_EXAMPLES_DIR "share/vantorix/examples"
#endif

namespace vxhost {

std::filesystem::path executableDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
}

std::vector<std::filesystem::path> pluginDirs() {
    std::filesystem::path prefix = executableDir() / "..";
    return {(prefix / "plugins").lexically_normal(), (prefix / VX_INSTALL_PLUGIN_DIR).lexically_normal()};
}

std::filesystem::path installedExamplesDir() {
    return (executableDir() / ".." / VX_INSTALL_EXAMPLES_DIR).lexically_normal();
}

std::filesystem::path simulatorPath() { return executableDir() / "vxsim"; }

}  // namespace vxhost
