#include "model_table.h"

#include <algorithm>

namespace vxsim {
namespace {

std::vector<ModelRow>& table() {
    static std::vector<ModelRow> rows;
    return rows;
}

}  // namespace

const std::vector<ModelRow>& models() { return table(); }

RegisterModel::RegisterModel(ModelRow row) {
    auto& rows = table();
    rows.insert(std::upper_bound(rows.begin(), rows.end(), row,
                                 [](const ModelRow& a, const ModelRow& b) { return a.name < b.name; }),
                row);
}

}  // namespace vxsim
