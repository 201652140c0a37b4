// A configuration brought to life: its plug-ins loaded (each once) with the
// host callbacks registered, and a Port for each selected port.  A reload
// changes the set: the ports whose sections are unchanged stay as they are.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "loader.h"
#include "run_events.h"
#include "port.h"

namespace vxhost {

// What a new configuration changes in a running session.
struct SessionChange {
    std::vector<Port*> kept;      // running ports whose sections are unchanged
    std::vector<Port*> retired;   // running ports that were changed or removed
    std::vector<PortConfig> made;  // the ports to create: changed and added
    std::vector<std::string> order;  // every port of the new set, by name, in file order
    std::vector<std::string> changed, added, removed;  // names, in file order
    bool empty() const { return retired.empty() && made.empty(); }
};

class Session {
public:
    // Loads the plug-ins of the selected ports (all when `only` is empty) and
    // creates the ports, each with its plug-in's cells and its point list
    // checked against them (settlePointCells, point_list.h).  Throws
    // ConfigError (unknown port name, a point whose cell no scan method
    // stores), LoadError or std::invalid_argument (a port number already in
    // use).
    Session(const HostConfig& config, RunEvents& events, const std::vector<std::string>& only = {});
    ~Session();

    const std::vector<Port*>& ports() const { return view_; }

    // Opens every line; with `required` false a line that does not open is
    // only reported (it is tried again while polling), and a network line is
    // left to its port's first poll.  True when all opened.
    // A device that is there but is not a terminal is a ConfigError.
    bool openLines(bool required);
    // Initialises the ports one after another.
    void start();

    // What `config` (with the same selection as at the start) changes, with
    // the plug-ins of the new ports loaded; changes nothing that runs.
    // Throws ConfigError as the constructor does.
    SessionChange plan(const HostConfig& config, const std::vector<std::string>& only);
    // Once the retired ports no longer poll and have let go of their lines
    // and numbers (Port::retire): creates the new ones (neither opened nor
    // started); ports() is then the new set, in file order.  The retired
    // ports stay, for the faces that still read them, until dropRetired().
    // Returns the created ports.
    std::vector<Port*> apply(SessionChange& change);
    // The faces have the new set: the retired ports go.
    void dropRetired();

private:
    Plugin& pluginFor(const std::string& file, const PortConfig& port);

    std::string file_;
    RunEvents& events_;
    std::vector<std::unique_ptr<Plugin>> plugins_;  // outlive the ports; kept for the session
    std::map<std::filesystem::path, Plugin*> byPath_;
    std::vector<std::unique_ptr<Port>> ports_;
    std::vector<std::unique_ptr<Port>> retired_;  // apply() to dropRetired()
    std::vector<Port*> view_;
};

}  // namespace vxhost
