// vxsim replay --script FILE: scripted requests answered with scripted answers.
#include <CLI/CLI.hpp>

#include "model_table.h"
#include "replay_model.h"

namespace vxsim {
namespace {

ModelMaker addOptions(CLI::App& command) {
    auto script = std::make_shared<std::string>();
    command.add_option("--script", *script, "the script file")->required()->check(CLI::ExistingFile);
    return [script](const ModelContext&) { return std::make_unique<ReplayModel>(ReplayModel::fromFile(*script)); };
}

const RegisterModel kRow {{"replay", "answer scripted requests with scripted answers (--frozen changes nothing)", addOptions}};

}  // namespace
}  // namespace vxsim
