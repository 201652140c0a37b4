#include "demo.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "paths.h"
#include "point_list.h"

namespace vxhost {
namespace {

constexpr std::string_view kDemoSuffix = "-demo.conf";

void put(std::vector<DemoSetup>& demos, DemoSetup demo) {
    auto at = std::lower_bound(demos.begin(), demos.end(), demo.driver,
                               [](const DemoSetup& d, const std::string& name) { return d.driver < name; });
    if (at != demos.end() && at->driver == demo.driver) *at = std::move(demo);
    else demos.insert(at, std::move(demo));
}

}  // namespace

std::vector<DemoSetup> findDemos(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::vector<DemoSetup> demos;
    for (const BuiltInDemo& d : builtInDemos())
        put(demos, {std::string(d.driver), "examples/" + std::string(d.driver) + std::string(kDemoSuffix) + " (built in)",
                    std::string(d.configText)});
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() <= kDemoSuffix.size() || !name.ends_with(kDemoSuffix) || !it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        put(demos, {name.substr(0, name.size() - kDemoSuffix.size()), it->path().string(), text.str(), folder});
    }
    return demos;
}

std::filesystem::path examplesDir() {
    std::error_code ec;
    std::filesystem::path installed = installedExamplesDir();
    if (std::filesystem::is_directory(installed, ec)) return installed;
    return (executableDir() / ".." / "examples").lexically_normal();
}

bool demoPluginsPresent(const DemoSetup& demo, std::span<const std::filesystem::path> pluginDirs) {
    HostConfig config;
    try {
        config = demoConfig(demo);
    } catch (const ConfigError&) {
        return true;  // offered all the same: `vxhost demo` then says what is wrong with the file
    }
    try {
        resolvePlugins(config, pluginDirs);
        return true;
    } catch (const ConfigError&) {
        return false;
    }
}

namespace {

// A built-in demo's point lists: the built-in example files, by name.
PointFile builtInFile(const std::string& written) {
    for (const BuiltInFile& f : builtInExampleFiles())
        if (f.name == written) return PointFile {"examples/" + std::string(f.name) + " (built in)", std::string(f.text)};
    throw std::runtime_error("no such built-in example file");
}

}  // namespace

HostConfig demoConfig(const DemoSetup& demo) {
    HostConfig config = parseConfig(demo.configText, demo.origin,
                                    demo.folder.empty() ? PointFileSource(builtInFile) : pointFilesIn(demo.folder));
    config.directory.clear();  // plug-ins come from the plug-ins folder
    for (const PortConfig& port : config.ports)
        if (port.simulator.empty())
            throw ConfigError(config.file, port.sourceLine,
                              "port '" + port.name + "' has no 'simulator' key (the vxsim command of its device)");
    return config;
}

namespace {

// How each kind of demo line is asked of the simulator and what it prints.
struct DemoLineRow {
    DemoLine line;
    std::vector<std::string> args;
    std::string_view printed;  // the first word of its answer
    LineKind kind;
    std::string_view scheme;
};
const DemoLineRow kDemoLines[] = {
    {DemoLine::Pty, {"--pty"}, "PTY", LineKind::Local, ""},
    {DemoLine::Tcp, {"--tcp", "0"}, "TCP", LineKind::Tcp, "tcp://"},
    {DemoLine::Rfc2217, {"--rfc2217", "0"}, "RFC2217", LineKind::Rfc2217, "rfc2217://"},
};

}  // namespace

bool pointPortAt(PortConfig& port, const std::string& printed) {
    for (const DemoLineRow& row : kDemoLines) {
        if (printed.size() <= row.printed.size() + 1 || printed.compare(0, row.printed.size(), row.printed) != 0 ||
            printed[row.printed.size()] != ' ')
            continue;
        std::string where = printed.substr(row.printed.size() + 1);
        port.line.kind = row.kind;
        port.line.device = std::string(row.scheme) + where;
        if (row.kind == LineKind::Local) return true;
        auto colon = where.rfind(':');
        if (colon == std::string::npos) return false;
        std::string host = where.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        port.line.host = host;
        port.line.service = where.substr(colon + 1);
        port.line.baudGiven = port.line.formatGiven = true;
        return true;
    }
    return false;
}

std::vector<std::string> simulatorArgs(const PortConfig& port, const std::vector<std::string>& extra, DemoLine line) {
    std::vector<std::string> args = splitWords(port.simulator);
    for (const DemoLineRow& row : kDemoLines)
        if (row.line == line) args.insert(args.begin() + 1, row.args.begin(), row.args.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

std::vector<std::string> demoSimulatorArgs(const PortConfig& port, std::size_t index, std::vector<std::string> extra,
                                           long parent, DemoLine line) {
    // Each simulator its own fault seed: the one given plus the port's index.
    unsigned long long seed = 1;
    for (std::size_t i = 0; i + 1 < extra.size(); ++i) {
        if (extra[i] != "--seed") continue;
        seed = std::strtoull(extra[i + 1].c_str(), nullptr, 10);
        extra.erase(extra.begin() + static_cast<std::ptrdiff_t>(i), extra.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        break;
    }
    extra.insert(extra.end(), {"--seed", std::to_string(seed + index), "--parent", std::to_string(parent)});
    return simulatorArgs(port, extra, line);
}

std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    std::istringstream in {std::string(text)};
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace vxhost
