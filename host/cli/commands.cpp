#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <locale>
#include <map>
#include <memory>
#include <sstream>

#include "check_as.h"
#include "child.h"
#include "config.h"
#include "demo.h"
#include "describe.h"
#include "format.h"
#include "json_stream.h"
#include "loader.h"
#include "output.h"
#include "paths.h"
#include "point_list.h"
#include "poll_run.h"
#include "session.h"

namespace vxhost {
namespace {

Output makeOutput(const CommonArgs& c) {
    OutputShow show = c.all ? OutputShow::All : c.quiet ? OutputShow::Failures : OutputShow::Changes;
    if (c.json) return Output(jsonStreamFd(), std::cerr, OutputMode::Json, c.trace, show);
    std::cout.flush();
    return Output(STDOUT_FILENO, std::cerr, OutputMode::Text, c.trace, show);
}

// The file read, its plug-ins found and its lines checked; the sections of
// its faces are checked by every command (faces()).
HostConfig loadResolved(const std::string& file) {
    HostConfig config = loadConfigFile(file);
    resolvePlugins(config, pluginDirs());
    return config;
}

// The faces of a configuration for a command, each checked by its module,
// with the flags given on the command line; then the file's lines (not the
// demo's, which its simulators are yet to give).
std::vector<SetUpFace> faces(const HostConfig& config, std::string_view command, const FaceFlags& given = {}) {
    FaceFlags flags;
    for (const auto& [flag, value] : given)
        if (!value.empty()) flags.emplace(flag, value);
    std::vector<SetUpFace> set = setUpFaces(config, command, flags);
    if (command != "demo") checkLines(config);
    return set;
}

std::string demoNames(const std::vector<DemoSetup>& demos) {
    std::string names;
    for (const DemoSetup& d : demos) names += (names.empty() ? "" : ", ") + d.driver;
    return names;
}

// The demos whose plug-ins are here.
std::vector<DemoSetup> availableDemos() {
    std::vector<DemoSetup> demos = findDemos(examplesDir());
    std::vector<std::filesystem::path> dirs = pluginDirs();
    std::erase_if(demos, [&](const DemoSetup& d) { return !demoPluginsPresent(d, dirs); });
    return demos;
}

std::unique_ptr<Plugin> loadPlugin(const HostConfig& config, const PortConfig& port) {
    try {
        return Plugin::load(port.pluginPath);
    } catch (const LoadError& e) {
        throw ConfigError(config.file, port.pluginLine, e.what());
    }
}

const char* commandOf(WriteOperation op) {
    return op == WriteOperation::Bit ? "write-bit" : op == WriteOperation::Word ? "write-word" : "write-block";
}

PollOptions pollOptions(bool once, long count, long interval) {
    if (once && count != 0) throw UsageError("--once and --count exclude each other (--once is --count 1)");
    if (count < 0) throw UsageError("--count must not be negative");
    if (interval < 0) throw UsageError("--interval must not be negative");
    return PollOptions {once ? 1 : count, std::chrono::milliseconds(interval)};
}

}  // namespace

int cmdPoll(const PollArgs& a, const CommonArgs& c) {
    PollOptions options = pollOptions(a.once, a.count, a.interval);
    HostConfig config = loadResolved(a.config);
    std::vector<SetUpFace> set = faces(config, "poll", a.faceFlags);
    Output output = makeOutput(c);
    Session session(config, output, a.ports);
    RunSetup setup {options, std::move(set), {}, config, a.ports};
    setup.reread = [file = a.config]() -> HostConfig {
        if (file == "-") throw ConfigError(file, 0, "standard input cannot be read again");
        HostConfig fresh = loadResolved(file);
        faces(fresh, "poll");
        return fresh;
    };
    return runPolls(session, output, std::move(setup));
}

int cmdCheck(const std::string& file, const std::string& asUser) {
    HostConfig config = loadResolved(file);
    std::vector<SetUpFace> set = faces(config, "check");
    std::size_t methods = 0;
    for (const PortConfig& p : config.ports) methods += p.methods.size();
    // Each plug-in is loaded once, as polling would load it, and shows what it is.
    std::map<std::filesystem::path, std::unique_ptr<Plugin>> plugins;
    std::string text = config.file + ": " + std::to_string(config.ports.size()) + " port(s), " + std::to_string(methods) +
                       " scan method(s)\n";
    std::vector<ConfigWarning> warnings = configWarnings(config);
    for (PortConfig& p : config.ports) {
        auto& plugin = plugins[p.pluginPath];
        if (!plugin) plugin = loadPlugin(config, p);
        settlePointCells(p, *plugin);
        const Rs485Settings& rs = p.line.rs485;
        text += "  port " + p.name + " (no " + std::to_string(p.number) + "): " + p.line.device + " " +
                describeFraming(p.line) +
                (rs.enabled ? ", RS-485 with RTS on send, " + std::to_string(rs.delayBeforeMs) + " ms before and " +
                                  std::to_string(rs.delayAfterMs) + " ms after sending"
                            : "") +
                ", " + p.pluginPath.filename().string() + ": " + plugin->title() + ", version " + plugin->version() + ", " +
                std::to_string(p.methods.size()) + " scan method(s)" +
                (p.retries > 0 ? ", a failed poll tried again up to " + std::to_string(p.retries) + " time(s)" : "") + "\n";
        if (!p.pointsGenerated)
            text += "    " + std::to_string(p.points.size()) + " point(s) from " +
                    (p.pointsFile.empty() ? std::string("point lines") : p.pointsFile) + "\n";
        // What the device's driver says of RS-485, asked of a device that is
        // there.  A driver with the settings may still refuse some (a UART
        // that cannot drive RTS): the open says so.
        if (isNetworkLine(p.line)) continue;
        Rs485Answer rs485 = askRs485(p.line.device);
        switch (rs485.kind) {
            case Rs485Answer::Missing: break;
            case Rs485Answer::Has: text += "    " + p.line.device + ": has RS-485 settings (" + rs485.text + ")\n"; break;
            case Rs485Answer::None: text += "    " + p.line.device + ": no RS-485 (" + rs485.text + ")\n"; break;
            case Rs485Answer::Unasked: text += "    " + p.line.device + ": RS-485 not asked: " + rs485.text + "\n"; break;
        }
        if (rs.enabled && rs485.kind == Rs485Answer::None)
            warnings.push_back({p.rs485Line, "port '" + p.name + "': rs485 = yes, but " + p.line.device +
                                                 " takes no RS-485 settings (" + rs485.text + "): its line will not open"});
    }
    for (const SetUpFace& f : set)
        if (std::string line = f.setup->describe(); !line.empty()) text += "  " + line + "\n";
    for (const SetUpFace& f : set)
        for (FaceWarning& w : f.setup->warnings()) warnings.push_back({w.line, std::move(w.text)});
    if (!asUser.empty()) {
        for (ConfigWarning& w : userAccessWarnings(config, set, asUser)) warnings.push_back(std::move(w));
    }
    for (const ConfigWarning& w : warnings)
        std::cerr << "vxhost: " << config.file << (w.line > 0 ? ":" + std::to_string(w.line) : "") << ": warning: " << w.text
                  << "\n";
    if (asUser.empty() && ::geteuid() == 0)
        std::cerr << "vxhost: note: run as root, this check finds every file and port open; `sudo vxhost check --as "
                     "vxhost " << file << "` shows what the service's user cannot open or listen on\n";
    std::cout << text;
    return 0;
}

int cmdDescribe(const std::string& file, const std::vector<std::string>& ports) {
    HostConfig config = loadResolved(file);
    faces(config, "describe");
    Output output(std::cout, std::cerr, OutputMode::Text, false);
    Session session(config, output, ports);
    session.start();
    for (Port* port : session.ports()) {
        std::vector<std::vector<DrawItem>> rows;
        auto add = [&](const std::string& recorded, const std::string& what) {
            auto items = parseDrawItems(recorded);
            if (!items) {
                output.notice("port " + port->config().name + ": " + what + " is not a list of text items: " + recorded);
                rows.push_back({DrawItem {0, 0, recorded}});
            } else {
                rows.push_back(std::move(*items));
            }
        };
        std::vector<std::string> labels {"#   station name"};
        add(port->drawTitle(), "the description title");
        for (std::size_t i = 0; i < port->config().methods.size(); ++i) {
            const ScanMethodConfig& m = port->config().methods[i];
            add(port->drawMethod(static_cast<int>(i)), "description of scan method " + std::to_string(i));
            std::string label = std::to_string(m.index);
            label.resize(4, ' ');
            labels.push_back(label + m.stationName);
        }
        const PortConfig& pc = port->config();
        std::cout << "port " << pc.name << " (no " << pc.number << ", " << pc.line.device << " "
                  << describeFraming(pc.line) << "): " << port->plugin().title() << " (" << port->plugin().path().string()
                  << ")\n"
                  << renderDescriptionTable(rows, kDescribeCharWidth, labels) << renderPointList(pc) << "\n";
    }
    return 0;
}

int cmdWrite(WriteOperation operation, const WriteArgs& a, const CommonArgs& c) {
    HostConfig config = loadResolved(a.config);
    faces(config, commandOf(operation));
    std::string portName = a.port;
    if (portName.empty()) {
        if (config.ports.size() != 1) throw UsageError("the configuration has several ports: choose one with --port");
        portName = config.ports.front().name;
    }
    Output output = makeOutput(c);
    Session session(config, output, {portName});
    Port& port = *session.ports().front();
    // Every field is checked, against the port's plug-in, before the line is opened.
    WriteRequest request;
    try {
        request = port.writes().check(operation, a.texts);
    } catch (const WriteRefused& e) {
        throw UsageError(e.what());
    }
    if (!session.openLines(true)) return kExitError;
    session.start();
    WriteReport report = port.write(request);  // reported as every write
    if (output.closed()) return kExitOutput;
    return report.result == VX_RESULT_DONE ? 0 : kExitFailed;
}

std::string demoNames() { return demoNames(availableDemos()); }

int cmdDemo(const DemoArgs& a, const CommonArgs& c) {
    std::vector<DemoSetup> demos = availableDemos();
    auto demo = std::find_if(demos.begin(), demos.end(), [&](const DemoSetup& d) { return d.driver == a.driver; });
    if (demo == demos.end()) throw UsageError("no demo for '" + a.driver + "' (demos: " + demoNames(demos) + ")");
    PollOptions options = pollOptions(a.once, a.count, a.interval);
    HostConfig config = demoConfig(*demo);
    std::vector<SetUpFace> set = faces(config, "demo", a.faceFlags);
    std::filesystem::path sim = simulatorPath();
    if (!std::filesystem::exists(sim)) throw UsageError("the simulator is not at " + sim.string());

    Output output = makeOutput(c);
    std::vector<std::unique_ptr<ChildProcess>> children;  // stopped after the session is gone
    std::vector<std::string> extra = splitWords(a.simArgs);
    for (std::size_t i = 0; i < config.ports.size(); ++i) {
        PortConfig& port = config.ports[i];
        const DemoLine kind = !a.net ? DemoLine::Pty : a.raw ? DemoLine::Tcp : DemoLine::Rfc2217;
        std::vector<std::string> args = demoSimulatorArgs(port, i, extra, static_cast<long>(::getpid()), kind);
        children.push_back(std::make_unique<ChildProcess>(sim, args));
        auto line = children.back()->readLine(std::chrono::seconds(5));
        std::string command = "vxsim";
        for (const std::string& w : args) command += " " + w;
        if (!line || !pointPortAt(port, *line))
            throw std::runtime_error(command + " did not report where it serves" + (line ? ": " + *line : std::string()));
        output.notice("demo: " + command + " serves " + port.line.device);
    }
    resolvePlugins(config, pluginDirs());
    Session session(config, output);
    return runPolls(session, output, RunSetup {options, std::move(set), {}, config, {}});
}


}  // namespace vxhost
