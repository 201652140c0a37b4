// vxsim jc2302 [--mode normal|extended] [--error-code C] [--error-rate R] [--error-seed N]:
// a JC-2302 lighting controller.
#include <CLI/CLI.hpp>

#include "jc2302_controller.h"
#include "model_table.h"

namespace vxsim::jc2302 {
namespace {

struct Options {
    std::string mode = "normal";
    // 0 means no injection. IsMember tests only a value given on the command line, so this default
    // need not be in its list.
    int errorCode = 0;
    double errorRate = 1.0;
    std::uint64_t errorSeed = 1;
};

// The maker shares ownership of o with this function, so the parsed values outlive the call and
// are read when the maker runs.
ModelMaker addOptions(CLI::App& command) {
    auto o = std::make_shared<Options>();
    command.add_option("--mode", o->mode, "controller mode")
        ->check(CLI::IsMember({"normal", "extended"}))
        ->capture_default_str();
    command.add_option("--error-code", o->errorCode, "answer requests with this error code (0x01, 0x10 or 0x11)")
        ->check(CLI::IsMember({0x01, 0x10, 0x11}));
    command.add_option("--error-rate", o->errorRate, "rate of requests answered with --error-code")
        ->check(CLI::Range(0.0, 1.0))
        ->capture_default_str();
    command.add_option("--error-seed", o->errorSeed, "seed of the error-code choice")->capture_default_str();
    return [o](const ModelContext& c) -> std::unique_ptr<Model> {
        // With a code alone the rate is 1.0, so every request for this station with a right check
        // gets that error. Without a code the rate is forced to 0.
        ErrorInjection errors {static_cast<std::uint8_t>(o->errorCode), o->errorCode != 0 ? o->errorRate : 0,
                               o->errorSeed};
        return std::make_unique<Controller>(c.station, o->mode == "extended", errors);
    };
}

const RegisterModel kRow {{"jc2302", "a JC-2302 lighting controller; values change only by writes", addOptions}};

}  // namespace
}  // namespace vxsim::jc2302
