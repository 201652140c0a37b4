// vxsim: device simulators on a pseudo-terminal, a tty or TCP.
//   vxsim <model> [--pty | --tty PATH | --tcp [ADDR:]PORT | --rfc2217 [ADDR:]PORT]
//         [--baud N] [--station N] [model options] [fault options] [--seed N] [--verbose]
// With --pty (the default) it prints "PTY <slave path>" on stdout, with --tcp
// "TCP <address>:<port>" and with --rfc2217 "RFC2217 <address>:<port>" (port 0:
// any free one, printed), and serves until SIGINT or SIGTERM.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <memory>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "endpoint.h"
#include "fault.h"
#include "model_table.h"
#include "serve.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"vxsim: device simulators on a pseudo-terminal, a tty or TCP"};
    app.require_subcommand(1);

    bool usePty = false;
    std::string ttyPath;
    int baud = 9600;
    std::string parity = "N";
    int station = 1;
    std::uint64_t seed = 1;
    bool verbose = false;
    int gapMs = 200;
    vxsim::FaultOptions faults;

    app.add_flag("--pty", usePty, "serve a new pseudo-terminal pair (default)");
    auto* tty = app.add_option("--tty", ttyPath, "serve this tty device instead")->excludes("--pty");
    std::string tcpSpec, rfc2217Spec;
    auto* tcp = app.add_option("--tcp", tcpSpec, "serve TCP clients on [ADDR:]PORT (loopback unless ADDR), raw bytes")
                    ->excludes("--pty")
                    ->excludes(tty);
    app.add_option("--rfc2217", rfc2217Spec, "serve TCP clients on [ADDR:]PORT with RFC 2217 (Telnet Com Port Control)")
        ->excludes("--pty")
        ->excludes(tty)
        ->excludes(tcp);
    std::string speeds;
    for (int s : vxsim::ttySpeeds()) speeds += (speeds.empty() ? "" : ", ") + std::to_string(s);
    app.add_option("--baud", baud, "tty speed, one of " + speeds + " (a pty has no speed)")
        ->check(CLI::IsMember(vxsim::ttySpeeds()))
        ->capture_default_str();
    app.add_option("--parity", parity, "tty parity N, E or O")->check(CLI::IsMember({"N", "E", "O"}))->capture_default_str();
    app.add_option("--station", station, "station number of the device")->check(CLI::Range(0, 255))->capture_default_str();
    app.add_option("--gap-ms", gapMs, "inter-byte gap that discards a partial request")->check(CLI::Range(1, 60000))->capture_default_str();
    auto rate = CLI::Range(0.0, 1.0);
    app.add_option("--drop", faults.drop, "rate of answers not sent")->check(rate);
    app.add_option("--corrupt", faults.corrupt, "rate of answers with a data byte changed and the check left as it was")
        ->check(rate);
    app.add_option("--corrupt-sealed", faults.corruptSealed,
                   "rate of answers with a data byte changed and the frame check made to fit")
        ->check(rate);
    app.add_option("--foreign", faults.foreign, "rate of answers from another station, with other data")->check(rate);
    app.add_option("--garbage", faults.garbage, "rate of answers preceded by garbage bytes")->check(rate);
    app.add_option("--slow", faults.slow, "rate of answers sent byte by byte")->check(rate);
    app.add_option("--slow-gap-ms", faults.slowGapMs, "gap between the bytes of a slow answer")->check(CLI::Range(0, 60000))->capture_default_str();
    app.add_option("--late", faults.late, "rate of answers sent late")->check(rate);
    app.add_option("--late-ms", faults.lateMs, "delay of a late answer")->check(CLI::Range(0, 600000))->capture_default_str();
    app.add_option("--seed", seed, "seed of the fault injector")->capture_default_str();
    app.add_flag("--verbose", verbose, "log requests and answers in hex on stderr");
    bool changing = false;
    std::string answerLog;
    app.add_flag("--changing", changing, "the device's values change after every answer (with --frozen: step by step)");
    app.add_option("--answer-log", answerLog,
                   "write one JSON line per request to this file: what was sent and which faults were applied");

    // One subcommand per model of the table.
    std::vector<std::pair<CLI::App*, vxsim::ModelMaker>> commands;
    for (const vxsim::ModelRow& row : vxsim::models()) {
        CLI::App* command = app.add_subcommand(std::string(row.name), std::string(row.help))->fallthrough();
        commands.emplace_back(command, row.addOptions(*command));
        // Every model takes --frozen, so that one set of simulator options
        // serves every demo; a model whose values move by themselves says
        // what it holds still.
        if (command->get_option_no_throw("--frozen") == nullptr) {
            static bool unused = false;
            command->add_flag("--frozen", unused, "nothing to hold still: this model's values change only by writes");
        }
    }

    long parent = 0;
    app.add_option("--parent", parent, "stop when the process with this id ends (for a program that starts vxsim)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << "vxsim: " << e.what() << "\nvxsim: usage: vxsim <model> [--pty | --tty PATH | --tcp [ADDR:]PORT | --rfc2217 [ADDR:]PORT] [options]; "
                  << "'vxsim --help' lists the models and options\n";
        return 2;
    }
    if (parent > 0) {
        // SIGTERM when the parent goes, however it goes (a kill -9 included);
        // a parent already gone before this call is seen by the id check.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != static_cast<pid_t>(parent)) return 0;
    }

    try {
        std::unique_ptr<vxsim::Model> model;
        for (auto& [command, make] : commands)
            if (app.got_subcommand(command)) model = make(vxsim::ModelContext {station});
        if (changing) model->changeEveryAnswer();
        std::ofstream answers;
        if (!answerLog.empty()) {
            answers.open(answerLog, std::ios::trunc);
            if (!answers) throw std::runtime_error("cannot write the answer log " + answerLog);
        }

        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        std::signal(SIGPIPE, SIG_IGN);

        vxsim::FaultInjector injector(faults, seed);
        vxsim::ServeOptions options;
        options.gapMs = gapMs;
        if (verbose) options.log = &std::cerr;
        if (answers.is_open()) options.answers = &answers;
        if (!tcpSpec.empty() || !rfc2217Spec.empty()) {
            const bool comPort = !rfc2217Spec.empty();
            vxsim::Listener listener = vxsim::Listener::open(comPort ? rfc2217Spec : tcpSpec);
            std::printf("%s %s\n", comPort ? "RFC2217" : "TCP", listener.address().c_str());
            std::fflush(stdout);
            vxsim::serveClients(listener.fd(), *model, injector, options, comPort, gStop);
            return 0;
        }
        vxsim::Endpoint line = ttyPath.empty() ? vxsim::Endpoint::openPty()
                                               : vxsim::Endpoint::openTty(ttyPath, baud, parity[0]);
        if (ttyPath.empty()) {
            std::printf("PTY %s\n", line.path().c_str());
            std::fflush(stdout);
        }
        vxsim::serve(line.fd(), *model, injector, options, gStop);
    } catch (const std::exception& e) {
        std::cerr << "vxsim: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
