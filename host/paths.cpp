#include "paths.h"

#include <system_error>

namespace vxhost {

std::filesystem::path executableDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
}

std::filesystem::path pluginsDir() { return (executableDir() / ".." / "plugins").lexically_normal(); }

std::filesystem::path simulatorPath() { return executableDir() / "vxsim"; }

}  // namespace vxhost
