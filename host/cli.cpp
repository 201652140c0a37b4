/*
 * Turns the command line into one call of a command function and its result into the exit status.
 * A leading --version is dealt with first, without the parser. Otherwise the CLI11 commands are
 * built, bound to argument structures that live in runCli, then parsed, and the command found is
 * run with its filled structure. Wrong usage prints a message and a usage line on standard error,
 * while configuration and other errors print the message alone.
 */
#include "cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "config.h"
#include "loader.h"
#include "paths.h"
#include "plugin_lookup.h"

namespace vxhost {
namespace {

// CLI11 keeps references to the bound fields and fills them during parsing, so c must outlive the
// parse. Several commands share one CommonArgs, which works because a run needs exactly one
// command.
void addCommon(CLI::App* cmd, CommonArgs& c) {
    cmd->add_flag("--json", c.json, "One JSON object per completed poll (or write) on standard output");
    cmd->add_flag("--trace", c.trace, "Line traffic in hex, time-stamped, one line per frame, on standard error");
}

void addShow(CLI::App* cmd, CommonArgs& c) {
    // The option pointer is kept so that --quiet can exclude it; giving both is a parse error.
    auto* all = cmd->add_flag("--all", c.all, "Show every value stored, every cycle (default: only values that changed)");
    cmd->add_flag("--quiet", c.quiet, "Show only the polls that failed")->excludes(all);
}

void addPollTiming(CLI::App* cmd, bool& once, long& count, long& interval) {
    cmd->add_flag("--once", once, "Run one cycle (the same as --count 1)");
    cmd->add_option("--count", count, "Number of cycles per port (0: until interrupted)");
    cmd->add_option("--interval", interval, "Milliseconds from the start of one cycle to the next")->capture_default_str();
}

// Block writes take --data with an optional --size and --type; bit and word writes take a single
// --value instead. The remaining options are the same for the three kinds, and w and c must
// outlive the parse.
void addWrite(CLI::App* cmd, WriteArgs& w, CommonArgs& c, WriteKind kind) {
    cmd->add_option("config", w.config, "Port configuration file")->required();
    cmd->add_option("--port", w.port, "Port name (may be left out when the file has one port)");
    cmd->add_option("--station", w.station, "Station number, 0 .. 65535")->required()->check(CLI::Range(0, 65535));
    cmd->add_option("--address", w.address, "Address (decimal or 0x hex)")->required();
    if (kind == WriteKind::Block) {
        cmd->add_option("--data", w.data, "Block bytes in hex, e.g. \"01 02 ff\"")->required();
        cmd->add_option("--size", w.size, "Block size in elements, 0 .. 32767 (default: from the data and the type)")
            ->check(CLI::Range(0, 32767));
        cmd->add_option("--type", w.type, "Block type: a number or byte, ushort, uint, ulong, float, double, string")
            ->capture_default_str();
    } else {
        cmd->add_option("--value", w.value, kind == WriteKind::Bit ? "Bit value: 0 (off) or 1 (on)" : "Value")->required();
    }
    cmd->add_option("--kind", w.kind, "Kind text (the write command or device kind)");
    cmd->add_option("--mode", w.mode, "Write mode");
    cmd->add_option("--trailing", w.trailing, "Trailing text handed to the plug-in");
    addCommon(cmd, c);
}

// The first line of a command's usage, from its help text.
std::string usageLine(const CLI::App& command) {
    std::istringstream help(command.help());
    // rfind with position 0 is a test for a prefix: it matches only when the line begins with the
    // text.
    for (std::string line; std::getline(help, line);)
        if (line.rfind("Usage: ", 0) == 0) {
            // 7 is the length of "Usage: ". The program name is put in front only when missing, so
            // "Usage: poll ..." becomes "usage: vxhost poll ..." and a line that already has the
            // name does not get it twice.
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
            // This test must come before the ++i below, which would otherwise step past the last
            // argument.
            if (i + 1 == args.size()) throw UsageError("--plugin needs a file");
            // A path, or a name as a port's `plugin` key takes it.
            std::filesystem::path p = args[++i];
            std::vector<std::filesystem::path> dirs = pluginDirs();
            // The first candidate that is a regular file wins. If none is, p stays as typed and
            // goes to Plugin::load unchanged.
            for (const auto& c : pluginCandidates(args[i], ".", dirs)) {
                // With the error code, a candidate that cannot be examined counts as no file
                // instead of ending the search with an exception.
                std::error_code ec;
                if (std::filesystem::is_regular_file(c, ec)) {
                    p = c;
                    break;
                }
            }
            plugins.push_back(p);
        } else if (!args[i].empty() && args[i][0] == '-' && args[i] != "-") {
            // A lone "-" and an empty word are not treated as options; they go to loadConfigFile
            // below.
            throw UsageError("--version takes --plugin FILE and configuration files, not '" + args[i] + "'");
        } else {
            HostConfig config = loadConfigFile(args[i]);
            // The plug-in paths must be resolved before they are read below. A path already in the
            // list is not added again, so ports that share a plug-in give one line; the comparison
            // is of the path text, so two spellings of one file count as two.
            resolvePlugins(config, pluginDirs());
            for (const PortConfig& port : config.ports)
                if (std::find(plugins.begin(), plugins.end(), port.pluginPath) == plugins.end())
                    plugins.push_back(port.pluginPath);
        }
    }
    // The text is collected in full before it is printed: if a plug-in fails to load, standard
    // output stays empty.
    std::string text = "vxhost " + std::string(VXHOST_VERSION) + " (plug-in interface " +
                       std::to_string(kInterfaceMajor) + "." + std::to_string(kInterfaceMinor) + ")\n";
    for (const auto& path : plugins) {
        auto plugin = Plugin::load(path);
        text += path.string() + ": " + plugin->title() + ", version " + plugin->version() + "\n";
    }
    std::cout << text;
    return 0;
}

// The commands, in the order of the help.
constexpr std::string_view kCommands[] = {"poll", "check", "describe", "write-bit", "write-word",
                                          "write-block", "demo", "help"};

// The text is only stored here; address and port are not taken apart at this point.
void addHttp(CLI::App* cmd, std::string& http) {
    cmd->add_option("--http", http, "Serve a live web view at [ADDRESS:]PORT (address 127.0.0.1 unless given; port 0: any free one)");
}

// What the two polling commands, poll and demo, have in common after their own options.
void addRun(CLI::App* cmd, bool& once, long& count, long& interval, std::string& http, CommonArgs& common) {
    addPollTiming(cmd, once, count, interval);
    addHttp(cmd, http);
    addShow(cmd, common);
    addCommon(cmd, common);
}

}  // namespace

// Returns the exit status. The steps depend on their order: build the commands, save the help
// texts, check the first word, parse, then run. argc must be at least 1, since the program name is
// skipped.
int runCli(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    try {
        // Only a first word of --version is taken here; the words after it are passed on without
        // it. It has to come before the parser, which insists on a command.
        if (!words.empty() && words[0] == "--version") return printVersion({words.begin() + 1, words.end()});
    } catch (const std::exception& e) {
        std::cerr << "vxhost: " << e.what() << "\n";
        return kExitError;
    }

    CLI::App app {"vxhost: runs Vantorix communication driver plug-ins on serial lines"};
    app.name("vxhost");
    app.require_subcommand(1);
    app.footer("vxhost --version [--plugin FILE]... [CONFIG]...: the versions of vxhost and of the plug-ins.\n"
               "Exit status: 0 done; 1 a poll of the run or the write failed; 2 a usage, configuration or plug-in "
               "error.");
    CommonArgs common;

    // A run builds only the command it names (building all of them, with
    // every option and check, takes longer than a short run's own work); help,
    // a missing or unknown command and top-level options build them all.
    const bool helpWanted = !words.empty() && words[0] == "help";
    const bool namesCommand = !words.empty() && std::find(std::begin(kCommands), std::end(kCommands), words[0]) !=
                                                    std::end(kCommands);
    // "poll" builds poll alone, while "help", "--help" or a misspelt command builds them all. A
    // new command needs its own block below: if its name were only in kCommands, nothing would be
    // built and it would be reported as unknown.
    auto wanted = [&](std::string_view name) { return helpWanted || !namesCommand || words[0] == name; };
    // These pointers stay null for commands that are not built, so they must be tested before use.
    CLI::App* pollCmd = nullptr;
    CLI::App* checkCmd = nullptr;
    CLI::App* describeCmd = nullptr;
    CLI::App* bitCmd = nullptr;
    CLI::App* wordCmd = nullptr;
    CLI::App* blockCmd = nullptr;
    CLI::App* demoCmd = nullptr;

    PollArgs poll;
    if (wanted("poll")) {
        pollCmd = app.add_subcommand("poll", "Poll the scan methods of the configured ports");
        pollCmd->add_option("config", poll.config, "Port configuration file")->required();
        pollCmd->add_option("--port", poll.ports, "Poll only this port (repeatable)");
        addRun(pollCmd, poll.once, poll.count, poll.interval, poll.http, common);
    }

    std::string checkFile;
    if (wanted("check")) {
        checkCmd = app.add_subcommand("check", "Check a port configuration file and exit");
        checkCmd->add_option("config", checkFile, "Port configuration file")->required();
    }

    std::string describeFile;
    std::vector<std::string> describePorts;
    if (wanted("describe")) {
        describeCmd = app.add_subcommand("describe", "Show the plug-in's description of each scan method");
        describeCmd->add_option("config", describeFile, "Port configuration file")->required();
        describeCmd->add_option("--port", describePorts, "Describe only this port (repeatable)");
    }

    // Each write command has a structure of its own, as all three can be bound in the same run.
    WriteArgs bit, word, block;
    if (wanted("write-bit")) {
        bitCmd = app.add_subcommand("write-bit", "Write a bit and print the result");
        addWrite(bitCmd, bit, common, WriteKind::Bit);
    }
    if (wanted("write-word")) {
        wordCmd = app.add_subcommand("write-word", "Write a word (analogue value) and print the result");
        addWrite(wordCmd, word, common, WriteKind::Word);
    }
    if (wanted("write-block")) {
        blockCmd = app.add_subcommand("write-block", "Write a block of data and print the result");
        addWrite(blockCmd, block, common, WriteKind::Block);
    }

    DemoArgs demo;
    if (wanted("demo")) {
        // The demos' names (each built-in demo parsed, its plug-ins looked
        // for) are shown only by the demo's help and usage.
        auto asks = [&](std::string_view w) { return std::find(words.begin(), words.end(), w) != words.end(); };
        // demoNames() is called only when this is true. For "vxhost --bogus" the demo command is
        // built too, but with the short placeholder text.
        const bool namesShown = helpWanted || (namesCommand && words[0] == "demo") || asks("--help") || asks("-h");
        demoCmd = app.add_subcommand("demo", "Poll simulated devices of a driver on pseudo-terminals");
        demoCmd->add_option("driver", demo.driver, "Driver: " + (namesShown ? demoNames() : std::string("see vxhost help demo")))
            ->required();
        demoCmd->add_option("--sim-args", demo.simArgs, "Extra vxsim options for every simulator, e.g. \"--drop 0.2\"");
        demoCmd->add_option("--mqtt", demo.mqtt, "Publish to this MQTT broker, e.g. tcp://localhost:1883");
        addRun(demoCmd, demo.once, demo.count, demo.interval, demo.http, common);
    }

    std::string helpTopic;
    CLI::App* helpCmd = nullptr;
    if (wanted("help")) {
        helpCmd = app.add_subcommand("help", "Show the commands, or the options of one command");
        helpCmd->add_option("command", helpTopic, "The command");
    }

    // For the help command, the help texts are taken before parsing: once a
    // command is parsed, CLI11 gives that command's help for every command.
    std::string topHelp;
    std::map<std::string, std::string> commandHelp;
    if (helpWanted) {
        topHelp = app.help();
        // An empty filter gives every command that was added; get_subcommands() without an
        // argument, used after parsing, gives only those found on the command line.
        for (const CLI::App* sub : app.get_subcommands({})) commandHelp[sub->get_name()] = sub->help();
    }

    // A first word that is no option must be a command.
    if (words.empty()) {
        printUsageError("a command is required", app);
        return kExitError;
    }
    // An empty first word is caught here as an unknown command; testing for it first also keeps
    // the character access in range.
    if (words[0].empty() || words[0][0] != '-') {
        bool known = false;
        std::string names;
        // For an unknown name all commands have been built, so the message lists the full set. For
        // a known one other than help, the loop sees just that command.
        for (const CLI::App* sub : app.get_subcommands({})) {
            known = known || sub->get_name() == words[0];
            names += (names.empty() ? "" : ", ") + sub->get_name();
        }
        if (!known) {
            printUsageError("unknown command '" + words[0] + "' (commands: " + names + ")", app);
            return kExitError;
        }
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // The help shown is that of the command found, or the top-level help when --help came
        // before any command.
        const CLI::App* shown = &app;
        for (const CLI::App* sub : app.get_subcommands())
            shown = sub;
        std::cout << shown->help();
        return 0;
    } catch (const CLI::ParseError& e) {
        const CLI::App* failing = &app;
        for (const CLI::App* sub : app.get_subcommands()) failing = sub;
        printUsageError(e.what(), *failing);
        return kExitError;
    }

    // The second test asks CLI11 whether help was really parsed. The texts printed below were
    // saved before parsing.
    if (helpCmd && *helpCmd) {
        if (helpTopic.empty()) {
            std::cout << topHelp;
            return 0;
        }
        auto it = commandHelp.find(helpTopic);
        if (it != commandHelp.end()) {
            std::cout << it->second;
            return 0;
        }
        std::cerr << "vxhost: unknown command '" << helpTopic << "'\nvxhost: usage: vxhost help [command]\n";
        return kExitError;
    }

    try {
        // The null test must stay first, because in a normal run most of these commands were never
        // built.
        auto chosen = [](const CLI::App* cmd) { return cmd != nullptr && cmd->parsed(); };
        if (chosen(pollCmd)) return cmdPoll(poll, common);
        if (chosen(checkCmd)) return cmdCheck(checkFile);
        if (chosen(describeCmd)) return cmdDescribe(describeFile, describePorts);
        if (chosen(bitCmd)) return cmdWrite(WriteKind::Bit, bit, common);
        if (chosen(wordCmd)) return cmdWrite(WriteKind::Word, word, common);
        if (chosen(blockCmd)) return cmdWrite(WriteKind::Block, block, common);
        if (chosen(demoCmd)) return cmdDemo(demo, common);
    } catch (const UsageError& e) {
        const CLI::App* failing = &app;
        for (const CLI::App* sub : app.get_subcommands()) failing = sub;
        printUsageError(e.what(), *failing);
        return kExitError;
    } catch (const ConfigError& e) {
        std::cerr << "vxhost: " << e.what() << "\n";
        return kExitError;
    } catch (const std::exception& e) {
        std::cerr << "vxhost: " << e.what() << "\n";
        return kExitError;
    }
    // A fallback for when no command matched; parsing already fails without a command.
    return kExitError;
}

}  // namespace vxhost
