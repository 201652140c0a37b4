// vxsim gmpc2 [--stations N:KIND,...] [--error-report STATION:ID:CODE]...: a
// GMPC-II master with the devices behind it.
#include <cstdio>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "gmpc2_master.h"
#include "model_table.h"

namespace vxsim::gmpc2 {
namespace {

struct Options {
    std::string stations = "1:GIPAM";
    std::vector<std::string> errorReports;
};

// Binds the options to a shared Options and returns the maker that builds the master from them.
// The maker keeps its own hold on o, so the strings CLI11 fills while parsing still exist when it
// runs.
ModelMaker addOptions(CLI::App& command) {
    auto o = std::make_shared<Options>();
    // A faulty list is a usage error, named before anything is opened.
    auto stationList = [](const std::string& text) -> std::string {
        // CLI11 takes an empty string as a pass and other text as the error message, so the list
        // is parsed here only for its exception and the result is dropped.
        try {
            parseStations(text);
            return {};
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
    };
    command.add_option("--stations", o->stations, "stations behind the master, NUMBER:KIND,... (" + kindNames() + ")")
        ->check(CLI::Validator(stationList, "NUMBER:KIND,..."))
        ->capture_default_str();
    command.add_option("--error-report", o->errorReports,
                       "STATION:ID:CODE (hex): that PAM2000 or device module station answers every request with "
                       "this error report");
    return [o](const ModelContext&) -> std::unique_ptr<Model> {
        auto master = std::make_unique<Master>(parseStations(o->stations));
        for (const std::string& r : o->errorReports) {
            unsigned st = 0, id = 0, code = 0;
            // The station is read as decimal, ID and code as hex: 5:3:10 gives station 5, ID 03h,
            // code 0010h. The range tests keep the narrowing casts below from cutting a number.
            if (std::sscanf(r.c_str(), "%u:%x:%x", &st, &id, &code) != 3 || st > 255 || id > 255 || code > 0xFFFF)
                throw std::invalid_argument("--error-report wants STATION:ID:CODE, got " + r);
            master->setErrorReport(static_cast<std::uint8_t>(st),
                                   {static_cast<std::uint8_t>(id), static_cast<std::uint16_t>(code)});
        }
        return master;
    };
}

const RegisterModel kRow {{"gmpc2", "a GMPC-II master with the devices behind it; values change only by writes", addOptions}};

}  // namespace
}  // namespace vxsim::gmpc2
