#include "cli.h"

#include <CLI/CLI.hpp>

#include <iostream>

#include "commands.h"
#include "config.h"

namespace vxhost {
namespace {

void addCommon(CLI::App* cmd, CommonArgs& c) {
    cmd->add_flag("--json", c.json, "One JSON object per completed poll (or write) on standard output");
    cmd->add_flag("--trace", c.trace, "Line traffic in hex, time-stamped, one line per frame, on standard error");
}

void addShow(CLI::App* cmd, CommonArgs& c) {
    auto* all = cmd->add_flag("--all", c.all, "Show every value stored, every cycle (default: only values that changed)");
    cmd->add_flag("--quiet", c.quiet, "Show only the polls that failed")->excludes(all);
}

void addPollTiming(CLI::App* cmd, bool& once, long& count, long& interval) {
    cmd->add_flag("--once", once, "Run one cycle (the same as --count 1)");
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

void addHttp(CLI::App* cmd, std::string& http) {
    cmd->add_option("--http", http, "Serve a live web view at [ADDRESS:]PORT (address 127.0.0.1 unless given; port 0: any free one)");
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
    addHttp(pollCmd, poll.http);
    addShow(pollCmd, common);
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
    demoCmd->add_option("--mqtt", demo.mqtt, "Publish to this MQTT broker, e.g. tcp://localhost:1883");
    addPollTiming(demoCmd, demo.once, demo.count, demo.interval);
    addHttp(demoCmd, demo.http);
    addShow(demoCmd, common);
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
