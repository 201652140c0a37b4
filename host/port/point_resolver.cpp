#include "point_resolver.h"

#include <string>

namespace vxhost {

std::vector<PointInfo> pointInfos(const std::vector<PointDef>& defs) {
    std::vector<PointInfo> out;
    out.reserve(defs.size());
    for (const PointDef& d : defs) {
        PointInfo p;
        p.name = d.name;
        p.type = d.type;
        p.typeName = std::string(pointTypeName(d.type));
        p.buffer = d.buffer;
        p.address = d.address;
        p.bit = d.bit;
        p.scale = d.scale;
        p.offset = d.offset;
        p.unit = d.unit;
        p.description = d.description;
        p.deadband = d.deadband;
        p.writable = d.write.has_value();
        p.modbus = d.modbus;
        if (d.modbus) p.modbusText = modbusPlaceText(*d.modbus, d.type);
        p.generated = d.generated;
        p.methods = d.methods;
        out.push_back(std::move(p));
    }
    return out;
}

PointResolver::PointResolver(std::vector<PointDef> defs, std::size_t methods)
    : defs_(std::move(defs)), states_(defs_.size()), byMethod_(methods) {
    for (std::size_t i = 0; i < defs_.size(); ++i)
        for (int m : defs_[i].methods)
            if (m >= 0 && static_cast<std::size_t>(m) < methods) byMethod_[static_cast<std::size_t>(m)].push_back(i);
}

namespace {

// Why a poll leaves its points stale: its result's meaning and the
// plug-in's text, as the records show them.
std::string failure(const PollReport& poll) {
    std::string reason = std::to_string(poll.result) + " " + std::string(resultMeaning(poll.result));
    if (resultHasErrorText(poll.result) && !poll.error.empty()) reason += ": " + poll.error;
    return reason;
}

}  // namespace

void PointResolver::resolve(const PollReport& poll, const PortValues& values, PortPoints& out) {
    if (poll.method < 0 || static_cast<std::size_t>(poll.method) >= byMethod_.size()) return;
    const std::vector<std::size_t>& points = byMethod_[static_cast<std::size_t>(poll.method)];
    if (points.empty()) return;
    scratch_.clear();
    const bool good = poll.result == kResultDone && poll.line == LineState::Open;
    const std::string reason = good ? std::string() :
                               poll.line != LineState::Open ? "line " + std::string(lineStateName(poll.line)) :
                                                              failure(poll);
    for (std::size_t i : points) {
        const PointDef& def = defs_[i];
        PointState& state = states_[i];
        bool changed = false;
        if (good) {
            std::optional<StoredCell> cell = values.find(def.buffer, def.address);
            if (cell) changed = state.goodCell(def, cell->value, poll.start);
            else if (state.quality() == PointQuality::Bad) state.pollFailed("its cell was never stored");
        } else {
            changed = state.pollFailed(reason);
        }
        PointReading r;
        r.quality = state.quality();
        if (const PointValue* v = state.value()) r.value = *v;
        r.goodTime = state.goodTime();
        r.reason = state.reason();
        r.cycle = poll.cycle;
        r.time = poll.start;
        r.changed = changed;
        scratch_.emplace_back(i, std::move(r));
    }
    out.publish(scratch_);
}

}  // namespace vxhost
