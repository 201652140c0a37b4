// The models vxsim serves, one row each: its name (the subcommand), a line of
// help, and a function that adds the model's own options to its subcommand and
// gives back the maker that builds the model once the command line is parsed.
//
// A model's row lives beside the model, in its <model>_row.cpp, as a
// `const RegisterModel` object; the build picks every source of sim/ up, so a
// new model is its own files and nothing else.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "model.h"

namespace CLI {
class App;
}

namespace vxsim {

// The options every model shares.
struct ModelContext {
    int station = 1;
};

using ModelMaker = std::function<std::unique_ptr<Model>(const ModelContext&)>;

struct ModelRow {
    std::string_view name;
    std::string_view help;
    ModelMaker (*addOptions)(CLI::App& command);
};

// Every registered model, sorted by name.
const std::vector<ModelRow>& models();

// Registers a row; used once per model at namespace scope.
struct RegisterModel {
    explicit RegisterModel(ModelRow row);
};

}  // namespace vxsim
