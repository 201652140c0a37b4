#include "session.h"

#include <algorithm>

#include "point_list.h"

namespace vxhost {
namespace {

// The ports named in `only`, once each in the order given; all when empty.
std::vector<const PortConfig*> selectPorts(const HostConfig& config, const std::vector<std::string>& only) {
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
    return selected;
}

// The port as it runs: its plug-in asked which cells the scan methods store,
// its point list checked against them.
PortConfig withCells(const PortConfig& config, const Plugin& plugin) {
    PortConfig port = config;
    settlePointCells(port, plugin);
    return port;
}

std::filesystem::path pluginKey(const std::filesystem::path& path) {
    std::error_code ec;
    auto key = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : key;
}

}  // namespace

Session::Session(const HostConfig& config, RunEvents& events, const std::vector<std::string>& only)
    : file_(config.file), events_(events) {
    std::vector<const PortConfig*> selected = selectPorts(config, only);
    // Every plug-in is loaded and has its callbacks before any port exists.
    for (const PortConfig* p : selected) pluginFor(config.file, *p);
    for (const PortConfig* p : selected) {
        Plugin& plugin = pluginFor(config.file, *p);
        ports_.push_back(std::make_unique<Port>(withCells(*p, plugin), plugin, events));
        view_.push_back(ports_.back().get());
    }
}

Session::~Session() {
    view_.clear();
    retired_.clear();
    ports_.clear();  // before the plug-ins go
}

Plugin& Session::pluginFor(const std::string& file, const PortConfig& port) {
    auto key = pluginKey(port.pluginPath);
    if (auto it = byPath_.find(key); it != byPath_.end()) return *it->second;
    try {
        plugins_.push_back(Plugin::load(port.pluginPath));
    } catch (const LoadError& e) {
        throw ConfigError(file, port.pluginLine, e.what());
    }
    registerHostCallbacks(plugins_.back()->api());
    byPath_[key] = plugins_.back().get();
    return *plugins_.back();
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

SessionChange Session::plan(const HostConfig& config, const std::vector<std::string>& only) {
    SessionChange change;
    std::vector<const PortConfig*> selected = selectPorts(config, only);
    for (const PortConfig* p : selected) pluginFor(config.file, *p);
    for (const PortConfig* p : selected) {
        PortConfig port = withCells(*p, pluginFor(config.file, *p));
        change.order.push_back(p->name);
        auto running = std::find_if(view_.begin(), view_.end(), [&](Port* q) { return q->config().name == p->name; });
        if (running != view_.end() && sameSettings((*running)->config(), port)) {
            change.kept.push_back(*running);
            continue;
        }
        change.made.push_back(std::move(port));
        if (running != view_.end()) {
            change.retired.push_back(*running);
            change.changed.push_back(p->name);
        } else {
            change.added.push_back(p->name);
        }
    }
    for (Port* q : view_)
        if (std::find(change.order.begin(), change.order.end(), q->config().name) == change.order.end()) {
            change.retired.push_back(q);
            change.removed.push_back(q->config().name);
        }
    return change;
}

std::vector<Port*> Session::apply(SessionChange& change) {
    // A changed port keeps its number and its line, which the old one has let go of.
    for (auto& p : ports_)
        if (std::find(change.retired.begin(), change.retired.end(), p.get()) != change.retired.end())
            retired_.push_back(std::move(p));
    std::erase(ports_, nullptr);
    std::vector<Port*> made;
    for (const PortConfig& c : change.made) {
        ports_.push_back(std::make_unique<Port>(c, pluginFor(file_, c), events_));
        made.push_back(ports_.back().get());
    }
    view_.clear();
    for (const std::string& name : change.order)
        for (const auto& p : ports_)
            if (p->config().name == name) view_.push_back(p.get());
    change.retired.clear();
    return made;
}

void Session::dropRetired() { retired_.clear(); }

}  // namespace vxhost
