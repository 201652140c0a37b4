#include "modbus_points.h"

#include <algorithm>
#include <chrono>

#include "results.h"

namespace vxhost {
namespace {

std::size_t tableIndex(ModbusTable t) { return static_cast<std::size_t>(t); }

}  // namespace

void ModbusWritten::remember(std::size_t point, const RegisterImage& image, Clock::time_point lastGood) {
    std::lock_guard lock(mutex_);
    if (point < written_.size()) written_[point] = Entry {image, lastGood};
}

std::optional<RegisterImage> ModbusWritten::since(std::size_t point, Clock::time_point lastGood) const {
    std::lock_guard lock(mutex_);
    if (point >= written_.size() || !written_[point] || written_[point]->lastGood != lastGood) return std::nullopt;
    return written_[point]->image;
}

void ModbusPointWrite::ran(const WriteAnswer& answer) const {
    if (answer.outcome != WriteAnswer::Outcome::Done || !portPoints || !written) return;
    for (std::size_t i = 0; i < answer.reports.size() && i < points.size(); ++i)
        if (answer.reports[i].result == kResultDone)
            written->remember(points[i], images[i], portPoints->read(points[i]).goodTime);
}

WriteJob ModbusPointWrite::job(std::chrono::milliseconds timeout) const {
    WriteJob job;
    job.requests = requests;
    job.timeout = timeout;
    job.allowedOn = [](const PortHandle&) { return false; };
    return job;
}

ModbusPoints::ModbusPoints(const PortHandle& port, int staleAfter)
    : port_(port), staleAfter_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(staleAfter))) {
    const std::vector<PointInfo>& list = port.points().list();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const PointInfo& p = list[i];
        if (!p.modbus || p.type == PointType::String) continue;
        // Its registers (or bit): as many as its type's image has.
        const unsigned count = static_cast<unsigned>(pointRegisters(p, PointValue {0.0}).count);
        places_[tableIndex(p.modbus->table)].push_back(Place {p.modbus->address, count, i});
        served_ = true;
        writable_ = writable_ || p.writable;
    }
    for (auto& places : places_)
        std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.first < b.first; });
    if (served_) written_ = std::make_shared<ModbusWritten>(list.size());
}

ModbusException ModbusPoints::covered(ModbusTable table, unsigned address, unsigned count,
                                      std::vector<const Place*>& out) const {
    const std::vector<Place>& places = places_[tableIndex(table)];
    // The first place that ends past the address.
    auto it = std::upper_bound(places.begin(), places.end(), address,
                               [](unsigned a, const Place& p) { return a < p.first + p.count; });
    const unsigned end = address + count;
    for (unsigned at = address; at < end; at += it->count, ++it) {
        // A gap, or a point begun before the read or ending after it.
        if (it == places.end() || it->first != at || at + it->count > end) return ModbusException::IllegalAddress;
        out.push_back(&*it);
    }
    return ModbusException::None;
}

ModbusException ModbusPoints::served(std::size_t point, RegisterImage& image) const {
    const PointReading reading = port_.points().read(point);
    if (!reading.value) return ModbusException::GatewayTarget;  // never polled good
    const bool good = reading.quality == PointQuality::Good && port_.tally().line() == LineState::Open;
    if (!good && !(staleAfter_.count() > 0 && Clock::now() - reading.goodTime < staleAfter_))
        return ModbusException::GatewayTarget;
    if (std::optional<RegisterImage> w = written_->since(point, reading.goodTime)) image = *w;
    else image = pointRegisters(port_.points().list()[point], *reading.value);
    return ModbusException::None;
}

ModbusException ModbusPoints::readRegisters(ModbusTable table, unsigned address, unsigned count, std::uint16_t* out) const {
    std::vector<const Place*> places;
    if (ModbusException e = covered(table, address, count, places); e != ModbusException::None) return e;
    ModbusException stale = ModbusException::None;
    for (const Place* p : places) {
        RegisterImage image;
        if (ModbusException e = served(p->point, image); e != ModbusException::None) {
            stale = e;
            continue;
        }
        std::copy_n(image.words.begin(), p->count, out + (p->first - address));
    }
    return stale;
}

ModbusException ModbusPoints::readBits(ModbusTable table, unsigned address, unsigned count, std::uint8_t* out) const {
    std::vector<const Place*> places;
    if (ModbusException e = covered(table, address, count, places); e != ModbusException::None) return e;
    ModbusException stale = ModbusException::None;
    for (const Place* p : places) {
        RegisterImage image;
        if (ModbusException e = served(p->point, image); e != ModbusException::None) stale = e;
        else out[p->first - address] = image.words[0] != 0 ? 1 : 0;
    }
    return stale;
}

ModbusException ModbusPoints::write(ModbusTable table, unsigned address, unsigned count,
                                    const std::function<RegisterImage(const Place&, unsigned)>& registers,
                                    ModbusPointWrite& out) const {
    std::vector<const Place*> places;
    if (ModbusException e = covered(table, address, count, places); e != ModbusException::None) return e;
    const PortPoints& points = port_.points();
    ModbusPointWrite w;
    for (const Place* p : places) {
        const PointInfo& info = points.list()[p->point];
        if (!info.writable) return ModbusException::IllegalAddress;
        RegisterImage image = registers(*p, p->first - address);
        // A bool takes 0 or 1 only.
        if (info.type == PointType::Bool && image.words[0] > 1) return ModbusException::IllegalValue;
        try {
            const double value = pointRegistersValue(info, std::span(image.words.data(), p->count));
            w.requests.push_back(points.writeRequest(info.name, value));
        } catch (const WriteRefused&) {
            return ModbusException::IllegalValue;
        }
        w.points.push_back(p->point);
        w.images.push_back(image);
    }
    w.portPoints = &points;
    w.written = written_;
    out = std::move(w);
    return ModbusException::None;
}

ModbusException ModbusPoints::writeRegisters(unsigned address, std::span<const std::uint16_t> values,
                                             ModbusPointWrite& out) const {
    return write(ModbusTable::HoldingRegister, address, static_cast<unsigned>(values.size()),
                 [&](const Place& p, unsigned offset) {
                     RegisterImage image;
                     image.count = static_cast<int>(p.count);
                     std::copy_n(values.begin() + offset, p.count, image.words.begin());
                     return image;
                 },
                 out);
}

ModbusException ModbusPoints::writeCoils(unsigned address, std::span<const std::uint8_t> values, ModbusPointWrite& out) const {
    return write(ModbusTable::Coil, address, static_cast<unsigned>(values.size()),
                 [&](const Place&, unsigned offset) {
                     RegisterImage image;
                     image.count = 1;
                     image.words[0] = values[offset] != 0 ? 1 : 0;
                     return image;
                 },
                 out);
}

}  // namespace vxhost
