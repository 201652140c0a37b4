// vxsim test: the device of the small test driver.
#include <CLI/CLI.hpp>

#include "model_table.h"
#include "test_model.h"

namespace vxsim {
namespace {

const RegisterModel kRow {{"test", "the device of the small test driver; values change only by writes", [](CLI::App&) -> ModelMaker {
                               return [](const ModelContext& c) { return std::make_unique<TestModel>(c.station); };
                           }}};

}  // namespace
}  // namespace vxsim
