// vxsim satec [--form modbus|ascii] [--frozen] [--program-mode]: a SATEC RPT091 meter.
#include <CLI/CLI.hpp>

#include "model_table.h"
#include "satec_ascii.h"
#include "satec_modbus.h"

namespace vxsim::satec {
namespace {

struct Options {
    std::string form = "modbus";
    bool frozen = false;
    bool programMode = false;
};

// A protocol form together with the meter it serves (the meter is built first).
struct MeterHolder {
    Meter meter;
};

template <class Form>
class MeterModel : private MeterHolder, public Form {
public:
    template <class... Args>
    MeterModel(bool frozen, Args... args) : MeterHolder {Meter(frozen)}, Form(meter, args...) {}
};

ModelMaker addOptions(CLI::App& command) {
    auto o = std::make_shared<Options>();
    command.add_option("--form", o->form, "protocol form")->check(CLI::IsMember({"modbus", "ascii"}))->capture_default_str();
    command.add_flag("--frozen", o->frozen, "measurements and clock stand still");
    command.add_flag("--program-mode", o->programMode, "the meter is in program mode: ASCII writes are refused");
    return [o](const ModelContext& c) -> std::unique_ptr<Model> {
        if (o->form == "ascii") return std::make_unique<MeterModel<AsciiForm>>(o->frozen, c.station, o->programMode);
        return std::make_unique<MeterModel<ModbusForm>>(o->frozen, c.station);
    };
}

const RegisterModel kRow {{"satec", "a SATEC RPT091 meter; its measurements and clock move (--frozen holds them)", addOptions}};

}  // namespace
}  // namespace vxsim::satec
