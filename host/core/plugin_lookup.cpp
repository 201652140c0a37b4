/*
 * Turns a `plugin` value into the list of files to try, by joining it to folders and adding the
 * name form; nothing here touches the file system, so a candidate need not exist.
 */
#include "plugin_lookup.h"

#include <string>

namespace vxhost {
namespace {

constexpr std::string_view kPluginSuffix = ".so";
constexpr std::string_view kDriverSuffix = "_driver";

}  // namespace

std::string pluginFileOfName(std::string_view written) {
    if (written.empty() || written.find('/') != std::string_view::npos || written.ends_with(kPluginSuffix) ||
        written == "." || written == "..")
        return {};
    std::string file(written);
    if (!written.ends_with(kDriverSuffix)) file += kDriverSuffix;
    return file + std::string(kPluginSuffix);
}

std::vector<std::filesystem::path> pluginCandidates(std::string_view written, const std::filesystem::path& configDir,
                                                    std::span<const std::filesystem::path> pluginDirs) {
    namespace fs = std::filesystem;
    fs::path path(written);
    if (path.is_absolute()) return {path};
    std::vector<fs::path> candidates;
    if (!configDir.empty()) candidates.push_back(configDir / path);
    for (const fs::path& dir : pluginDirs) candidates.push_back(dir / path);
    // The name form comes after the literal paths: "satec" with configuration folder C and one
    // plug-in folder P gives C/satec, P/satec, P/satec_driver.so.
    if (std::string file = pluginFileOfName(written); !file.empty())
        for (const fs::path& dir : pluginDirs) candidates.push_back(dir / file);
    return candidates;
}

}  // namespace vxhost
