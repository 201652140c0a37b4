// vxsim: device simulators on a pseudo-terminal or a tty.
//   vxsim <model> [--pty | --tty PATH] [--baud N] [--station N] [model options]
//         [fault options] [--seed N] [--verbose]
// With --pty (the default) it prints "PTY <slave path>" on stdout and serves until
// SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "endpoint.h"
#include "fault.h"
#include "gmpc2_master.h"
#include "replay_model.h"
#include "satec_ascii.h"
#include "satec_modbus.h"
#include "serve.h"
#include "test_model.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"vxsim: device simulators on a pseudo-terminal or a tty"};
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
    app.add_option("--tty", ttyPath, "serve this tty device instead")->excludes("--pty");
    app.add_option("--baud", baud, "tty speed")->capture_default_str();
    app.add_option("--parity", parity, "tty parity N, E or O")->check(CLI::IsMember({"N", "E", "O"}))->capture_default_str();
    app.add_option("--station", station, "station number of the device")->check(CLI::Range(0, 255))->capture_default_str();
    app.add_option("--gap-ms", gapMs, "inter-byte gap that discards a partial request")->check(CLI::Range(1, 60000))->capture_default_str();
    auto rate = CLI::Range(0.0, 1.0);
    app.add_option("--drop", faults.drop, "rate of answers not sent")->check(rate);
    app.add_option("--corrupt", faults.corrupt, "rate of answers with a broken checksum")->check(rate);
    app.add_option("--foreign", faults.foreign, "rate of answers from another station")->check(rate);
    app.add_option("--garbage", faults.garbage, "rate of answers preceded by garbage bytes")->check(rate);
    app.add_option("--slow", faults.slow, "rate of answers sent byte by byte")->check(rate);
    app.add_option("--slow-gap-ms", faults.slowGapMs, "gap between the bytes of a slow answer")->check(CLI::Range(0, 60000))->capture_default_str();
    app.add_option("--late", faults.late, "rate of answers sent late")->check(rate);
    app.add_option("--late-ms", faults.lateMs, "delay of a late answer")->check(CLI::Range(0, 600000))->capture_default_str();
    app.add_option("--seed", seed, "seed of the fault injector")->capture_default_str();
    app.add_flag("--verbose", verbose, "log requests and answers in hex on stderr");

    std::string script;
    auto* replay = app.add_subcommand("replay", "answer scripted requests with scripted answers")->fallthrough();
    replay->add_option("--script", script, "the script file")->required()->check(CLI::ExistingFile);

    app.add_subcommand("test", "the device of the small test driver")->fallthrough();

    std::string form = "modbus";
    bool frozen = false;
    bool programMode = false;
    auto* satec = app.add_subcommand("satec", "a SATEC RPT091 meter")->fallthrough();
    satec->add_option("--form", form, "protocol form")->check(CLI::IsMember({"modbus", "ascii"}))->capture_default_str();
    satec->add_flag("--frozen", frozen, "measurements and clock stand still");
    satec->add_flag("--program-mode", programMode, "the meter is in program mode: ASCII writes are refused");

    std::string stations = "1:GIPAM";
    std::vector<std::string> errorReports;
    auto* gmpc2 = app.add_subcommand("gmpc2", "a GMPC-II master with the devices behind it")->fallthrough();
    gmpc2->add_option("--stations", stations,
                      "stations behind the master, NUMBER:KIND,... (GIPAM, uRTU, uRTU2, GIMAC3, IMC2, PAM2000)")
        ->capture_default_str();
    gmpc2->add_option("--error-report", errorReports,
                      "STATION:ID:CODE (hex): the PAM2000 station answers every request with this error report");

    CLI11_PARSE(app, argc, argv);

    try {
        std::unique_ptr<vxsim::satec::Meter> meter;
        std::unique_ptr<vxsim::Model> model;
        if (app.got_subcommand(replay)) {
            model = std::make_unique<vxsim::ReplayModel>(vxsim::ReplayModel::fromFile(script));
        } else if (app.got_subcommand(gmpc2)) {
            auto master = std::make_unique<vxsim::gmpc2::Master>(vxsim::gmpc2::parseStations(stations));
            for (const std::string& r : errorReports) {
                unsigned st = 0, id = 0, code = 0;
                if (std::sscanf(r.c_str(), "%u:%x:%x", &st, &id, &code) != 3 || st > 255 || id > 255 || code > 0xFFFF)
                    throw std::invalid_argument("--error-report wants STATION:ID:CODE, got " + r);
                master->setErrorReport(static_cast<std::uint8_t>(st),
                                       {static_cast<std::uint8_t>(id), static_cast<std::uint16_t>(code)});
            }
            model = std::move(master);
        } else if (app.got_subcommand(satec)) {
            meter = std::make_unique<vxsim::satec::Meter>(frozen);
            if (form == "ascii") model = std::make_unique<vxsim::satec::AsciiForm>(*meter, station, programMode);
            else model = std::make_unique<vxsim::satec::ModbusForm>(*meter, station);
        } else {
            model = std::make_unique<vxsim::TestModel>(station);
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

        vxsim::Endpoint line = ttyPath.empty() ? vxsim::Endpoint::openPty()
                                               : vxsim::Endpoint::openTty(ttyPath, baud, parity[0]);
        if (ttyPath.empty()) {
            std::printf("PTY %s\n", line.path().c_str());
            std::fflush(stdout);
        }
        vxsim::FaultInjector injector(faults, seed);
        vxsim::ServeOptions options;
        options.gapMs = gapMs;
        if (verbose) options.log = &std::cerr;
        vxsim::serve(line.fd(), *model, injector, options, gStop);
    } catch (const std::exception& e) {
        std::cerr << "vxsim: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
