// vxhost with jc2302_driver.so on ports to simulated controllers on pseudo-terminals.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace jc2302_e2e {

using namespace std::chrono_literals;
using vxhost::e2e::Background;
using vxhost::e2e::Finished;
using vxhost::e2e::scanMethodLines;

struct Method {
    std::string kind;
    int buffer;
    int valueType = 0;
    int station = 1;
};

// One port of a configuration: its simulator's pty, mode and methods.
struct PortSetup {
    std::string name;
    std::string pty;
    bool extended;
    std::vector<Method> methods;
    int readTimeOut = 2;
    int writeTimeOut = 2;
};

// The lines of a text that contain the part.
inline std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) lines.push_back(line);
    return lines;
}

// The JSON line of one scan method's poll of a port ("" when there is none).
inline std::string methodLine(const std::string& out, const std::string& port, int method) {
    auto lines = linesWith(out, "\"port\":\"" + port + "\",\"no\":");
    for (const std::string& line : lines)
        if (line.find("\"method\":" + std::to_string(method) + ",") != std::string::npos) return line;
    return "";
}

inline std::string valueJson(const std::string& buffer, int address, long long value) {
    return "{\"buffer\":\"" + buffer + "\",\"address\":" + std::to_string(address) +
           ",\"value\":" + std::to_string(value) + "}";
}

class Jc2302OverPty : public vxhost::e2e::HostFixture {
protected:
    Jc2302OverPty() : HostFixture("jc2302-e2e", "jc2302", 30s) {}

    // Starts `vxsim jc2302` with the arguments; the pty path it serves.
    std::string startController(std::vector<std::string> args) {
        args.insert(args.begin(), {"jc2302", "--pty"});
        return startDevice(args);
    }

    std::string config(const std::vector<PortSetup>& ports) {
        std::ostringstream out;
        int no = 0;
        for (const PortSetup& p : ports) {
            out << portSection(p.name, p.pty, ++no, p.readTimeOut, p.writeTimeOut, p.extended ? "1" : "\"\"");
            std::vector<vxtest::ScanMethod> methods;
            for (const Method& m : p.methods)
                methods.push_back({.kind = m.kind, .size = 1, .station = m.station, .buf = m.buffer,
                                   .valueType = m.valueType, .name = "Ctrl"});
            out << scanMethodLines(methods);
        }
        return configFile(out.str());
    }
};

}  // namespace jc2302_e2e
