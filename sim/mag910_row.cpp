// vxsim mag910 [--no-station] [--frozen]: a MAG910 magnetic flow meter.
#include <CLI/CLI.hpp>

#include "mag910_meter.h"
#include "model_table.h"

namespace vxsim::mag910 {
namespace {

struct Options {
    bool noStation = false;
    bool frozen = false;
};

ModelMaker addOptions(CLI::App& command) {
    auto o = std::make_shared<Options>();
    command.add_flag("--no-station", o->noStation, "the line carries no station (protocol option nonzero)");
    command.add_flag("--frozen", o->frozen, "measurements and clock stand still");
    return [o](const ModelContext& c) -> std::unique_ptr<Model> {
        return std::make_unique<Meter>(c.station, o->noStation, o->frozen);
    };
}

const RegisterModel kRow {{"mag910", "a MAG910 magnetic flow meter; its measurements and clock move (--frozen holds them)", addOptions}};

}  // namespace
}  // namespace vxsim::mag910
