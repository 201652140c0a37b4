#include "session.h"

#include <algorithm>
#include <map>

namespace vxhost {

Session::Session(const HostConfig& config, Output& output, const std::vector<std::string>& only) : file_(config.file) {
    std::vector<const PortConfig*> selected;
    for (const std::string& name : only) {
        const PortConfig* p = config.findPort(name);
        if (!p) {
            std::string known;
            for (const PortConfig& q : config.ports) known += (known.empty() ? "" : ", ") + q.name;
            throw ConfigError(config.file, 0, "no port named '" + name + "' (ports: " + known + ")");
        }
        if (std::find(selected.begin(), selected.end(), p) == selected.end()) selected.push_back(p);
    }
    if (only.empty())
        for (const PortConfig& p : config.ports) selected.push_back(&p);

    // Every plug-in is loaded and has its callbacks before any port exists.
    auto keyOf = [](const std::filesystem::path& path) {
        std::error_code ec;
        auto key = std::filesystem::weakly_canonical(path, ec);
        return ec ? path : key;
    };
    std::map<std::filesystem::path, Plugin*> byPath;
    for (const PortConfig* p : selected) {
        auto key = keyOf(p->pluginPath);
        if (byPath.count(key)) continue;
        try {
            plugins_.push_back(Plugin::load(p->pluginPath));
        } catch (const LoadError& e) {
            throw ConfigError(config.file, p->pluginLine, e.what());
        }
        registerHostCallbacks(plugins_.back()->api());
        byPath[key] = plugins_.back().get();
    }
    for (const PortConfig* p : selected) {
        ports_.push_back(std::make_unique<Port>(*p, *byPath.at(keyOf(p->pluginPath)), output));
        view_.push_back(ports_.back().get());
    }
}

Session::~Session() {
    view_.clear();
    ports_.clear();  // before the plug-ins go
}

bool Session::openLines(bool required) {
    bool all = true;
    for (Port* p : view_) {
        // A terminal server that does not answer must not hold up the other
        // ports: a polling port connects on its own thread.
        if (!required && p->line().isNetwork()) {
            p->openLineLater();
            continue;
        }
        if (!p->openLine()) {
            if (p->line().state() == LineState::NotATerminal)
                throw ConfigError(file_, p->config().lineLine, "line " + p->line().settings().device + " is not a terminal");
            all = false;
            if (required) return false;
        }
    }
    return all;
}

void Session::start() {
    for (Port* p : view_) p->start();
}

}  // namespace vxhost
