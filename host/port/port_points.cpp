#include "points.h"

#include <mutex>

#include "point.h"
#include "point_value.h"

namespace vxhost {

struct PortPoints::Store {
    mutable std::mutex mutex;
    std::vector<PointReading> readings;
};

PortPoints::PortPoints(std::vector<PointInfo> list, WriteMaker writes)
    : list_(std::move(list)), writes_(std::move(writes)), store_(std::make_unique<Store>()) {
    store_->readings.resize(list_.size());
}

PortPoints::~PortPoints() = default;

std::optional<std::size_t> PortPoints::find(std::string_view name) const {
    for (std::size_t i = 0; i < list_.size(); ++i)
        if (list_[i].name == name) return i;
    return std::nullopt;
}

PointReading PortPoints::read(std::size_t index) const {
    std::lock_guard lock(store_->mutex);
    return index < store_->readings.size() ? store_->readings[index] : PointReading {};
}

std::vector<PointReading> PortPoints::readAll() const {
    std::lock_guard lock(store_->mutex);
    return store_->readings;
}

void PortPoints::read(const std::function<void(std::size_t, const PointReading&)>& at) const {
    std::lock_guard lock(store_->mutex);
    for (std::size_t i = 0; i < store_->readings.size(); ++i) at(i, store_->readings[i]);
}

WriteRequest PortPoints::writeRequest(std::string_view name, double value) const {
    std::optional<std::size_t> index = find(name);
    if (!index) throw WriteRefused("no point named '" + std::string(name) + "'");
    if (!list_[*index].writable || !writes_) throw WriteRefused("point '" + std::string(name) + "' is read-only");
    return writes_(*index, value);
}

void PortPoints::publish(std::span<const std::pair<std::size_t, PointReading>> readings) {
    if (readings.empty()) return;
    std::lock_guard lock(store_->mutex);
    for (const auto& [index, reading] : readings)
        if (index < store_->readings.size()) store_->readings[index] = reading;
}

namespace {

// The definition the conversions take, from what a face knows of a point.
PointDef definition(const PointInfo& p) {
    PointDef d;
    d.name = p.name;
    d.buffer = p.buffer;
    d.address = p.address;
    d.type = p.type;
    d.bit = p.bit;
    d.scale = p.scale;
    d.divisor = scaleDivisor(p.scale);
    d.offset = p.offset;
    d.deadband = p.deadband;
    d.modbus = p.modbus;
    return d;
}

}  // namespace

RegisterImage pointRegisters(const PointInfo& point, const PointValue& value) {
    return modbusRegisters(definition(point), value);
}

double pointRegistersValue(const PointInfo& point, std::span<const std::uint16_t> registers) {
    return registersValue(definition(point), registers);
}

}  // namespace vxhost
