#include "cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "config.h"
#include "loader.h"
#include "output.h"
#include "paths.h"
#include "plugin_lookup.h"

namespace vxhost {
namespace {

void addCommon(CLI::App* cmd, CommonArgs& c) {
    cmd->add_flag("--json", c.json, "One JSON object per completed poll (or write) on standard output");
    cmd->add_flag("--trace", c.trace, "Line traffic in hex, time-stamped, one line per frame, on standard error");
}

void addShow(CLI::App* cmd, CommonArgs& c) {
    auto* all = cmd->add_flag("--all", c.all, "Show every value stored, every cycle (default: only values that changed)");
    cmd->add_flag("--quiet", c.quiet,
                  "Show only the polls that failed; log on standard error what is polled, each scan method that "
                  "starts failing and is ok again, and each write's result (logged also whenever standard error "
                  "is the journal)")
        ->excludes(all);
}

void addPollTiming(CLI::App* cmd, bool& once, long& count, long& interval) {
    cmd->add_flag("--once", once, "Run one cycle (the same as --count 1)");
    cmd->add_option("--count", count, "Number of cycles per port (0: until interrupted)");
    cmd->add_option("--interval", interval, "Milliseconds from the start of one cycle to the next")->capture_default_str();
}

void addWrite(CLI::App* cmd, WriteArgs& w, CommonArgs& c, WriteOperation operation) {
    WriteTexts& t = w.texts;
    cmd->add_option("config", w.config, "Port configuration file")->required();
    cmd->add_option("--port", w.port, "Port name (may be left out when the file has one port)");
    cmd->add_option("--station", t.station, "Station number, 0 .. 65535 (needed)");
    std::string address = "Address, decimal or 0x hex (needed)";
    if (std::string note = decimalAddressNote(operation); !note.empty()) address += ". " + note;
    cmd->add_option("--address", t.address, address);
    if (operation == WriteOperation::Block) {
        cmd->add_option("--data", t.data, "Block bytes in hex, e.g. \"01 02 ff\" (needed)");
        cmd->add_option("--size", t.size, "Block size in elements, 0 .. 32767 (default: from the data and the type)");
        cmd->add_option("--type", t.type, "Block type: a number or byte, ushort, uint, ulong, float, double, string (default: byte)");
    } else if (operation == WriteOperation::Bit) {
        cmd->add_option("--value", t.value,
                        "Bit value: 0 (off) or 1 (on); a 16-bit level for the plug-ins that send a bit's value as it is "
                        "(JC-2302, MAG910) (needed)");
    } else {
        cmd->add_option("--value", t.value, "Value: a decimal number with '.' as the point, or 0x hex (needed)");
    }
    cmd->add_option("--kind", t.kind, "Kind text (the write command or device kind)");
    cmd->add_option("--mode", t.mode, "Write mode, 0 .. 65535");
    cmd->add_option("--trailing", t.trailing, "Trailing text handed to the plug-in");
    addCommon(cmd, c);
}

// The first line of a command's usage, from its help text.
std::string usageLine(const CLI::App& command) {
    std::istringstream help(command.help());
    for (std::string line; std::getline(help, line);)
        if (line.rfind("Usage: ", 0) == 0) {
            std::string usage = line.substr(7);
            return "usage: " + (usage.rfind("vxhost", 0) == 0 ? usage : "vxhost " + usage);
        }
    return "usage: vxhost <command> [options]; 'vxhost help' lists the commands";
}

void printUsageError(const std::string& what, const CLI::App& command) {
    std::cerr << "vxhost: " << what << "\nvxhost: " << usageLine(command) << "\n";
}

// vxhost --version [--plugin FILE]... [CONFIG]...: the host's version, and the
// title and version of each plug-in named or used by a configuration.
int printVersion(const std::vector<std::string>& args) {
    std::vector<std::filesystem::path> plugins;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--plugin") {
            if (i + 1 == args.size()) throw UsageError("--plugin needs a file");
            // A path, or a name as a port's `plugin` key takes it.
            std::filesystem::path p = args[++i];
            std::vector<std::filesystem::path> dirs = pluginDirs();
            for (const auto& c : pluginCandidates(args[i], ".", dirs)) {
                std::error_code ec;
                if (std::filesystem::is_regular_file(c, ec)) {
                    p = c;
                    break;
                }
            }
            plugins.push_back(p);
        } else if (!args[i].empty() && args[i][0] == '-' && args[i] != "-") {
            throw UsageError("--version takes --plugin FILE and configuration files, not '" + args[i] + "'");
        } else {
            HostConfig config = loadConfigFile(args[i]);
            resolvePlugins(config, pluginDirs());
            for (const PortConfig& port : config.ports)
                if (std::find(plugins.begin(), plugins.end(), port.pluginPath) == plugins.end())
                    plugins.push_back(port.pluginPath);
        }
    }
    std::string text = "vxhost " + std::string(VXHOST_VERSION) + " (plug-in interface " +
                       std::to_string(kInterfaceMajor) + "." + std::to_string(kInterfaceMinor) + ")\n";
    for (const auto& path : plugins) {
        auto plugin = Plugin::load(path);
        text += path.string() + ": " + plugin->title() + ", version " + plugin->version() + "\n";
    }
    std::cout << text;
    return 0;
}

// What the two polling commands, poll and demo, have in common after their
// own options: the timing, the flags of the faces (their rows, faces.h) that
// the command takes, what is shown.
void addRun(CLI::App* cmd, bool& once, long& count, long& interval, unsigned command, FaceFlags& flags,
            CommonArgs& common) {
    addPollTiming(cmd, once, count, interval);
    for (const FaceRow& row : faceRows())
        if (!row.flag.empty() && (row.flagOf & command))
            cmd->add_option(std::string(row.flag), flags[std::string(row.flag)], std::string(row.flagHelp));
    addShow(cmd, common);
    addCommon(cmd, common);
}

// What a command line holds before its command is built.
struct Words {
    std::vector<std::string> words;
    bool helpWanted = false;    // vxhost help ...
    bool namesCommand = false;  // the first word is one of the commands

    bool asks(std::string_view w) const { return std::find(words.begin(), words.end(), w) != words.end(); }
};

// The help command's texts, taken before parsing: once a command is parsed,
// CLI11 gives that command's help for every command.
struct HelpTexts {
    std::string top;
    std::map<std::string, std::string> commands;
};

// A command's options are added to its subcommand; what is left is the action
// that runs once they are parsed.
using Action = std::function<int()>;
struct CommandRow {
    std::string_view name;
    std::string_view summary;
    Action (*build)(CLI::App& cmd, CommonArgs& common, const Words& words, const HelpTexts& help);
};

Action buildPoll(CLI::App& cmd, CommonArgs& common, const Words&, const HelpTexts&) {
    auto a = std::make_shared<PollArgs>();
    cmd.add_option("config", a->config, "Port configuration file")->required();
    cmd.add_option("--port", a->ports, "Poll only this port (repeatable)");
    addRun(&cmd, a->once, a->count, a->interval, kFlagOfPoll, a->faceFlags, common);
    return [a, &common] { return cmdPoll(*a, common); };
}

Action buildCheck(CLI::App& cmd, CommonArgs&, const Words&, const HelpTexts&) {
    auto file = std::make_shared<std::string>();
    auto user = std::make_shared<std::string>();
    cmd.add_option("config", *file, "Port configuration file")->required();
    cmd.add_option("--as", *user,
                   "Also warn of what this user (the service's: vxhost) cannot open (lines, plug-ins, the [mqtt] "
                   "files) or listen on (a port below 1024); run as root");
    return [file, user] { return cmdCheck(*file, *user); };
}

Action buildDescribe(CLI::App& cmd, CommonArgs&, const Words&, const HelpTexts&) {
    struct Args {
        std::string file;
        std::vector<std::string> ports;
    };
    auto a = std::make_shared<Args>();
    cmd.add_option("config", a->file, "Port configuration file")->required();
    cmd.add_option("--port", a->ports, "Describe only this port (repeatable)");
    return [a] { return cmdDescribe(a->file, a->ports); };
}

template <WriteOperation Operation>
Action buildWrite(CLI::App& cmd, CommonArgs& common, const Words&, const HelpTexts&) {
    auto a = std::make_shared<WriteArgs>();
    addWrite(&cmd, *a, common, Operation);
    return [a, &common] { return cmdWrite(Operation, *a, common); };
}

Action buildDemo(CLI::App& cmd, CommonArgs& common, const Words& w, const HelpTexts&) {
    // The demos' names (each built-in demo parsed, its plug-ins looked for)
    // are shown only by the demo's help and usage.
    const bool namesShown = w.helpWanted || (w.namesCommand && w.words[0] == "demo") || w.asks("--help") || w.asks("-h");
    auto a = std::make_shared<DemoArgs>();
    cmd.add_option("driver", a->driver, "Driver: " + (namesShown ? demoNames() : std::string("see vxhost help demo")))
        ->required();
    cmd.add_option("--sim-args", a->simArgs, "Extra vxsim options for every simulator, e.g. \"--drop 0.2\"");
    auto* net = cmd.add_flag("--net", a->net,
                             "Each simulator on a TCP port of loopback as an RFC 2217 server, the ports' lines "
                             "rfc2217://, as behind a terminal server");
    cmd.add_flag("--raw", a->raw, "With --net: raw TCP (tcp:// lines) in place of RFC 2217")->needs(net);
    addRun(&cmd, a->once, a->count, a->interval, kFlagOfDemo, a->faceFlags, common);

    return [a, &common] { return cmdDemo(*a, common); };
}

Action buildHelp(CLI::App& cmd, CommonArgs&, const Words&, const HelpTexts& help) {
    auto topic = std::make_shared<std::string>();
    cmd.add_option("command", *topic, "The command");
    return [topic, &help] {
        if (topic->empty()) {
            std::cout << help.top;
            return 0;
        }
        auto it = help.commands.find(*topic);
        if (it != help.commands.end()) {
            std::cout << it->second;
            return 0;
        }
        std::cerr << "vxhost: unknown command '" << *topic << "'\nvxhost: usage: vxhost help [command]\n";
        return kExitError;
    };
}

// The commands, in the order of the help.
constexpr CommandRow kCommands[] = {
    {"poll", "Poll the scan methods of the configured ports", buildPoll},
    {"check", "Check a port configuration file and exit", buildCheck},
    {"describe", "Show the plug-in's description of each scan method", buildDescribe},
    {"write-bit", "Write a bit and print the result", buildWrite<WriteOperation::Bit>},
    {"write-word", "Write a word (analogue value) and print the result", buildWrite<WriteOperation::Word>},
    {"write-block", "Write a block of data and print the result", buildWrite<WriteOperation::Block>},
    {"demo", "Poll simulated devices of a driver on pseudo-terminals (or TCP, --net)", buildDemo},
    {"help", "Show the commands, or the options of one command", buildHelp},
};

Words readWords(int argc, char** argv) {
    Words w;
    w.words.assign(argv + 1, argv + argc);
    w.helpWanted = !w.words.empty() && w.words[0] == "help";
    w.namesCommand = !w.words.empty() && std::any_of(std::begin(kCommands), std::end(kCommands),
                                                     [&](const CommandRow& r) { return r.name == w.words[0]; });
    return w;
}

// A run builds only the command it names (building all of them, with every
// option and check, takes longer than a short run's own work); help, a missing
// or unknown command and top-level options build them all.
std::vector<std::pair<CLI::App*, Action>> buildCommands(CLI::App& app, CommonArgs& common, const Words& w,
                                                        const HelpTexts& help) {
    std::vector<std::pair<CLI::App*, Action>> built;
    for (const CommandRow& row : kCommands) {
        if (!w.helpWanted && w.namesCommand && w.words[0] != row.name) continue;
        CLI::App* cmd = app.add_subcommand(std::string(row.name), std::string(row.summary));
        built.emplace_back(cmd, row.build(*cmd, common, w, help));
    }
    return built;
}

// The command being parsed when parsing stopped, or the app itself.
const CLI::App& lastCommand(const CLI::App& app) {
    const CLI::App* last = &app;
    for (const CLI::App* sub : app.get_subcommands()) last = sub;
    return *last;
}

// A first word that is no option must be a command; a usage error (exit 2) when not.
bool knownFirstWord(const Words& w, const CLI::App& app) {
    if (w.words.empty()) {
        printUsageError("a command is required", app);
        return false;
    }
    if (!w.words[0].empty() && w.words[0][0] == '-') return true;
    std::string names;
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == w.words[0]) return true;
        names += (names.empty() ? "" : ", ") + sub->get_name();
    }
    printUsageError("unknown command '" + w.words[0] + "' (commands: " + names + ")", app);
    return false;
}

// Runs the chosen command; a configuration, load or usage error is exit 2.
int runChosen(const std::vector<std::pair<CLI::App*, Action>>& built, const CLI::App& app) {
    try {
        for (const auto& [cmd, action] : built)
            if (cmd->parsed()) return action();
    } catch (const UsageError& e) {
        printUsageError(e.what(), lastCommand(app));
    } catch (const FaceUsageError& e) {
        printUsageError(e.what(), lastCommand(app));
    } catch (const std::exception& e) {
        std::cerr << logPrefix(LogLevel::Error) << "vxhost: " << e.what() << "\n";
    }
    return kExitError;
}

void describeApp(CLI::App& app) {
    app.name("vxhost");
    app.require_subcommand(1);
    app.footer("vxhost --version [--plugin FILE]... [CONFIG]...: the versions of vxhost and of the plug-ins.\n"
               "Exit status: 0 done; 1 a poll of the run or the write failed, or publishing to MQTT delivered "
               "nothing; 2 a usage, configuration or plug-in error; 3 standard output could not be written (a full "
               "disk, a reader that closed the pipe), said once on standard error.");
}

}  // namespace

int runCli(int argc, char** argv) {
    const Words w = readWords(argc, argv);
    if (!w.words.empty() && w.words[0] == "--version") {
        try {
            return printVersion({w.words.begin() + 1, w.words.end()});
        } catch (const std::exception& e) {
            std::cerr << "vxhost: " << e.what() << "\n";
            return kExitError;
        }
    }

    CLI::App app {"vxhost: runs Vantorix communication driver plug-ins on serial lines"};
    describeApp(app);
    CommonArgs common;
    HelpTexts help;
    auto built = buildCommands(app, common, w, help);
    if (w.helpWanted) {
        help.top = app.help();
        for (const CLI::App* sub : app.get_subcommands({})) help.commands[sub->get_name()] = sub->help();
    }
    if (!knownFirstWord(w, app)) return kExitError;

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << lastCommand(app).help();
        return 0;
    } catch (const CLI::ParseError& e) {
        printUsageError(e.what(), lastCommand(app));
        return kExitError;
    }
    return runChosen(built, app);
}

}  // namespace vxhost
