// The names besides 127.0.0.1, localhost, [::1] and the bound address by
// which browsers and scrapers reach a face that serves HTTP (the Host header
// of every request must give one of them), as the [web] section gives them:
//
//   [web]
//   hosts = scada-gw.plant.example scada-gw:8443
//
// A name without a port stands for the name with the served port.  The web
// view and the metrics both read the section, with these words.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vxhost {

// A line of the [web] section as the face was handed it.
struct HostsLine {
    std::string_view key;
    std::string_view value;
    int line = 0;
};

// A fault of the section, at its line.
class HostsError : public std::invalid_argument {
public:
    HostsError(int line, const std::string& reason) : std::invalid_argument(reason), line_(line) {}
    int line() const { return line_; }

private:
    int line_;
};

// The names of the section's `hosts` lines, checked; none when the file has
// no [web] (`sectionLine` 0).  Throws HostsError.
std::vector<std::string> webHostNames(std::span<const HostsLine> lines, int sectionLine);

}  // namespace vxhost
