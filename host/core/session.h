// A configuration brought to life: its plug-ins loaded (each once) with the
// host callbacks registered, and a Port for each selected port.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "loader.h"
#include "output.h"
#include "port.h"

namespace vxhost {

class Session {
public:
    // Loads the plug-ins of the selected ports (all when `only` is empty) and
    // creates the ports.  Throws ConfigError (unknown port name), LoadError or
    // std::invalid_argument (a port number already in use).
    Session(const HostConfig& config, Output& output, const std::vector<std::string>& only = {});
    ~Session();

    const std::vector<Port*>& ports() const { return view_; }

    // Opens every line; with `required` false a line that does not open is
    // only reported (it is tried again while polling), and a network line is
    // left to its port's first poll.  True when all opened.
    // A device that is there but is not a terminal is a ConfigError.
    bool openLines(bool required);
    // Initialises the ports one after another.
    void start();

private:
    std::string file_;
    std::vector<std::unique_ptr<Plugin>> plugins_;  // outlive the ports
    std::vector<std::unique_ptr<Port>> ports_;
    std::vector<Port*> view_;
};

}  // namespace vxhost
