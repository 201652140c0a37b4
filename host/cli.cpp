#include "cli.h"

#include <CLI/CLI.hpp>

#include <array>
#include <cctype>
#include <cerrno>
#include <locale>
#include <sstream>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "child.h"
#include "config.h"
#include "demo.h"
#include "describe.h"
#include "format.h"
#include "json_stream.h"
#include "loader.h"
#include "output.h"
#include "paths.h"
#include "poller.h"
#include "session.h"
#include "stop.h"

namespace vxhost {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitError = 2;

// Block types of a block write by name, as the plug-ins name them.
struct BlockTypeRow {
    std::string_view name;
    unsigned char type;
};
constexpr std::array kBlockTypes {
    BlockTypeRow {"byte", 1},   BlockTypeRow {"ushort", 4}, BlockTypeRow {"uint", 6},    BlockTypeRow {"ulong", 8},
    BlockTypeRow {"float", 9},  BlockTypeRow {"double", 10}, BlockTypeRow {"string", 11},
};

struct CommonArgs {
    bool json = false;
    bool trace = false;
};

struct PollArgs {
    std::string config;
    std::vector<std::string> ports;
    bool once = false;
    long count = 0;
    long interval = 1000;
};

struct WriteArgs {
    std::string config;
    std::string port;
    int station = 0;
    std::string address = "0";
    std::string value = "0";
    std::string kind;
    unsigned short mode = 0;
    std::string trailing;
    std::string data;
    short size = -32768;  // not given
    std::string type = "byte";
};

struct DemoArgs {
    std::string driver;
    std::string simArgs;
    bool once = false;
    long count = 0;
    long interval = 1000;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

unsigned long parseUnsigned(const std::string& text, const char* what, unsigned long max) {
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-' || v > max)
        throw UsageError(std::string(what) + " '" + text + "' is not a number between 0 and " + std::to_string(max));
    return v;
}

double parseDouble(const std::string& text, const char* what) {
    // The C locale's form: '.' as the decimal separator whatever the user's locale.
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double v = 0;
    in >> v;
    if (text.empty() || in.fail() || !in.eof()) throw UsageError(std::string(what) + " '" + text + "' is not a number");
    return v;
}

std::vector<std::uint8_t> parseHexData(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == ':' || c == '\t') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw UsageError("data '" + text + "' is not hexadecimal");
        digits += c;
    }
    if (digits.size() % 2) throw UsageError("data '" + text + "' has an odd number of hex digits");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

unsigned char parseBlockType(const std::string& text) {
    for (const auto& row : kBlockTypes)
        if (row.name == text) return row.type;
    return static_cast<unsigned char>(parseUnsigned(text, "block type", 255));
}

Output makeOutput(const CommonArgs& c) {
    if (c.json) return Output(jsonStream(), std::cerr, OutputMode::Json, c.trace);
    return Output(std::cout, std::cerr, OutputMode::Text, c.trace);
}

HostConfig loadResolved(const std::string& file) {
    HostConfig config = loadConfigFile(file);
    resolvePlugins(config, pluginsDir());
    return config;
}

PollSummary pollSession(Session& session, Output& output, const PollOptions& options) {
    session.openLines(false);
    session.start();
    StopSource stop;
    SignalWatcher watcher(stop);
    return runPolling(session.ports(), options, output, stop);
}

PollOptions pollOptions(bool once, long count, long interval) {
    if (count < 0) throw UsageError("--count must not be negative");
    if (interval < 0) throw UsageError("--interval must not be negative");
    return PollOptions {once ? 1 : count, std::chrono::milliseconds(interval)};
}

int cmdPoll(const PollArgs& a, const CommonArgs& c) {
    PollOptions options = pollOptions(a.once, a.count, a.interval);
    HostConfig config = loadResolved(a.config);
    Output output = makeOutput(c);
    Session session(config, output, a.ports);
    PollSummary s = pollSession(session, output, options);
    return a.once && s.failed ? kExitFailed : 0;
}

int cmdCheck(const std::string& file) {
    HostConfig config = loadResolved(file);
    std::size_t methods = 0;
    for (const PortConfig& p : config.ports) methods += p.methods.size();
    std::cout << file << ": " << config.ports.size() << " port(s), " << methods << " scan method(s)\n";
    return 0;
}

int cmdDescribe(const std::string& file, const std::vector<std::string>& ports) {
    HostConfig config = loadResolved(file);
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
        add(port->drawTitle(), "the description title");
        for (std::size_t i = 0; i < port->config().methods.size(); ++i)
            add(port->drawMethod(static_cast<int>(i)), "description of scan method " + std::to_string(i));
        std::cout << "port " << port->config().name << " (no " << port->config().number << "): "
                  << port->plugin().title() << " (" << port->plugin().path().string() << ")\n"
                  << renderDescriptionTable(rows, kDescribeCharWidth) << "\n";
    }
    return 0;
}

enum class WriteKind { Bit, Word, Block };

int cmdWrite(WriteKind kind, const WriteArgs& a, const CommonArgs& c) {
    // Every argument is checked before anything is opened.
    unsigned address = static_cast<unsigned>(parseUnsigned(a.address, "address", 0xFFFFFFFFul));
    unsigned short bit = 0;
    double word = 0;
    std::vector<std::uint8_t> data;
    unsigned char blockType = 0;
    if (kind == WriteKind::Bit) bit = static_cast<unsigned short>(parseUnsigned(a.value, "value", 0xFFFF));
    if (kind == WriteKind::Word) word = parseDouble(a.value, "value");
    if (kind == WriteKind::Block) {
        data = parseHexData(a.data);
        blockType = parseBlockType(a.type);
    }
    HostConfig config = loadResolved(a.config);
    std::string portName = a.port;
    if (portName.empty()) {
        if (config.ports.size() != 1) throw UsageError("the configuration has several ports: choose one with --port");
        portName = config.ports.front().name;
    }
    Output output = makeOutput(c);
    Session session(config, output, {portName});
    if (!session.openLines(true)) return kExitError;
    session.start();
    Port& port = *session.ports().front();
    WriteReport report;
    switch (kind) {
        case WriteKind::Bit: report = port.writeBit(a.station, address, bit, a.kind, a.mode, a.trailing); break;
        case WriteKind::Word: report = port.writeWord(a.station, address, word, a.kind, a.mode, a.trailing); break;
        case WriteKind::Block: {
            short size = a.size != -32768 ? a.size : static_cast<short>(std::min<std::size_t>(data.size(), 32767));
            report = port.writeBlock(a.station, address, data, size, blockType, a.kind, a.mode, a.trailing);
            break;
        }
    }
    output.write(report);
    return report.result == VX_RESULT_DONE ? 0 : kExitFailed;
}

std::vector<std::string> splitWords(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

int cmdDemo(const DemoArgs& a, const CommonArgs& c) {
    const DemoSetup* demo = findDemo(a.driver);
    if (!demo) throw UsageError("no demo for '" + a.driver + "' (demos: " + demoNames() + ")");
    PollOptions options = pollOptions(a.once, a.count, a.interval);
    std::filesystem::path sim = simulatorPath();
    if (!std::filesystem::exists(sim)) throw UsageError("the simulator is not at " + sim.string());

    Output output = makeOutput(c);
    std::vector<std::unique_ptr<ChildProcess>> children;  // stopped after the session is gone
    std::vector<std::string> devices;
    for (const auto& simArgs : demo->simulators) {
        std::vector<std::string> args {simArgs.front(), "--pty"};
        args.insert(args.end(), simArgs.begin() + 1, simArgs.end());
        for (std::string& w : splitWords(a.simArgs)) args.push_back(w);
        children.push_back(std::make_unique<ChildProcess>(sim, args));
        auto line = children.back()->readLine(std::chrono::seconds(5));
        std::string command = "vxsim";
        for (const std::string& w : args) command += " " + w;
        if (!line || line->rfind("PTY ", 0) != 0)
            throw std::runtime_error(command + " did not report its pseudo-terminal" + (line ? ": " + *line : std::string()));
        devices.push_back(line->substr(4));
        output.notice("demo: " + command + " serves " + devices.back());
    }
    HostConfig config = demoConfig(*demo, devices);
    resolvePlugins(config, pluginsDir());
    Session session(config, output);
    pollSession(session, output, options);
    return 0;
}

void addCommon(CLI::App* cmd, CommonArgs& c) {
    cmd->add_flag("--json", c.json, "One JSON object per completed poll (or write) on standard output");
    cmd->add_flag("--trace", c.trace, "Line traffic in hex, time-stamped, one line per frame, on standard error");
}

void addPollTiming(CLI::App* cmd, bool& once, long& count, long& interval) {
    cmd->add_flag("--once", once, "Run one cycle; exit status 1 when any poll failed");
    cmd->add_option("--count", count, "Number of cycles per port (0: until interrupted)");
    cmd->add_option("--interval", interval, "Milliseconds from the start of one cycle to the next")->capture_default_str();
}

void addWrite(CLI::App* cmd, WriteArgs& w, CommonArgs& c, WriteKind kind) {
    cmd->add_option("config", w.config, "Port configuration file")->required();
    cmd->add_option("--port", w.port, "Port name (may be left out when the file has one port)");
    cmd->add_option("--station", w.station, "Station number")->required();
    cmd->add_option("--address", w.address, "Address (decimal or 0x hex)")->required();
    if (kind == WriteKind::Block) {
        cmd->add_option("--data", w.data, "Block bytes in hex, e.g. \"01 02 ff\"")->required();
        cmd->add_option("--size", w.size, "Block size in elements (default: the number of data bytes)");
        cmd->add_option("--type", w.type, "Block type: a number or byte, ushort, uint, ulong, float, double, string")
            ->capture_default_str();
    } else {
        cmd->add_option("--value", w.value, kind == WriteKind::Bit ? "Bit value (0 = off)" : "Value")->required();
    }
    cmd->add_option("--kind", w.kind, "Kind text (the write command or device kind)");
    cmd->add_option("--mode", w.mode, "Write mode");
    cmd->add_option("--trailing", w.trailing, "Trailing text handed to the plug-in");
    addCommon(cmd, c);
}

}  // namespace

int runCli(int argc, char** argv) {
    CLI::App app {"vxhost: runs Vantorix communication driver plug-ins on serial lines"};
    app.require_subcommand(1);
    CommonArgs common;

    PollArgs poll;
    auto* pollCmd = app.add_subcommand("poll", "Poll the scan methods of the configured ports");
    pollCmd->add_option("config", poll.config, "Port configuration file")->required();
    pollCmd->add_option("--port", poll.ports, "Poll only this port (repeatable)");
    addPollTiming(pollCmd, poll.once, poll.count, poll.interval);
    addCommon(pollCmd, common);

    std::string checkFile;
    auto* checkCmd = app.add_subcommand("check", "Check a port configuration file and exit");
    checkCmd->add_option("config", checkFile, "Port configuration file")->required();

    std::string describeFile;
    std::vector<std::string> describePorts;
    auto* describeCmd = app.add_subcommand("describe", "Show the plug-in's description of each scan method");
    describeCmd->add_option("config", describeFile, "Port configuration file")->required();
    describeCmd->add_option("--port", describePorts, "Describe only this port (repeatable)");

    WriteArgs bit, word, block;
    auto* bitCmd = app.add_subcommand("write-bit", "Write a bit and print the result");
    addWrite(bitCmd, bit, common, WriteKind::Bit);
    auto* wordCmd = app.add_subcommand("write-word", "Write a word (analogue value) and print the result");
    addWrite(wordCmd, word, common, WriteKind::Word);
    auto* blockCmd = app.add_subcommand("write-block", "Write a block of data and print the result");
    addWrite(blockCmd, block, common, WriteKind::Block);

    DemoArgs demo;
    auto* demoCmd = app.add_subcommand("demo", "Poll simulated devices of a driver on pseudo-terminals");
    demoCmd->add_option("driver", demo.driver, "Driver: " + demoNames())->required();
    demoCmd->add_option("--sim-args", demo.simArgs, "Extra vxsim options for every simulator, e.g. \"--drop 0.2\"");
    addPollTiming(demoCmd, demo.once, demo.count, demo.interval);
    addCommon(demoCmd, common);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : kExitError;
    }

    try {
        if (*pollCmd) return cmdPoll(poll, common);
        if (*checkCmd) return cmdCheck(checkFile);
        if (*describeCmd) return cmdDescribe(describeFile, describePorts);
        if (*bitCmd) return cmdWrite(WriteKind::Bit, bit, common);
        if (*wordCmd) return cmdWrite(WriteKind::Word, word, common);
        if (*blockCmd) return cmdWrite(WriteKind::Block, block, common);
        if (*demoCmd) return cmdDemo(demo, common);
    } catch (const ConfigError& e) {
        std::cerr << "vxhost: " << e.what() << "\n";
        return kExitError;
    } catch (const std::exception& e) {
        std::cerr << "vxhost: " << e.what() << "\n";
        return kExitError;
    }
    return kExitError;
}

}  // namespace vxhost
