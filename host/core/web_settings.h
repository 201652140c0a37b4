// What the web view (--http) takes from the port file: the [web] section,
// with the names besides 127.0.0.1, localhost, [::1] and the bound address
// by which browsers reach it (the Host header of every request must give one
// of them):
//
//   [web]
//   hosts = scada-gw.plant.example scada-gw:8443
//
// A name without a port stands for the name with the served port.
#pragma once

#include <string>
#include <vector>

#include "config.h"

namespace vxhost {

struct WebOptions {
    std::string address;                 // --http [ADDRESS:]PORT
    std::vector<std::string> hostNames;  // from [web] hosts
};

// The names of [web] hosts, checked; none without the section.  A fault is a
// ConfigError at its line.
std::vector<std::string> webHostNames(const HostConfig& config);

}  // namespace vxhost
