#include "satec_meter.h"

#include <charconv>
#include <cmath>
#include <numbers>

namespace vxsim::satec {

namespace {

}  // namespace

std::string fitDecimal(double value, int width) {
    char buf[64];
    // Tries fewer decimals until the text fits: 12.5 in width 5 passes over "12.500" and gives
    // "12.50"; 230 in width 4 ends as " 230".
    for (int decimals = 3; decimals >= 0; --decimals) {
        auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
        int len = static_cast<int>(r.ptr - buf);
        if (r.ec == std::errc() && len <= width) return std::string(static_cast<std::size_t>(width - len), ' ') + std::string(buf, r.ptr);
    }
    // Too wide even without decimals: keep the low digits.
    double limit = std::pow(10.0, width);
    // The sign is dropped here; 1234567 in width 6 gives "234567".
    long long low = static_cast<long long>(std::fmod(std::fabs(value), limit));
    std::string digits = std::to_string(low);
    return std::string(static_cast<std::size_t>(width) - digits.size(), '0') + digits;
}

Meter::Meter(bool frozen) : clock_(frozen), clockBase_(clock_.start()) {
    for (const Area& a : kAreas) {
        for (std::uint16_t k = 0; k < a.count; ++k) {
            std::uint16_t reg = static_cast<std::uint16_t>(a.base + k);
            if (a.base == kSetupBase) cells_[reg] = kSetupInit[k];
            else if (a.access == Access::Stored || a.access == Access::ReadOnly) cells_[reg] = a.first + a.step * k;
        }
    }
}

double Meter::elapsed() const { return clock_.elapsed(); }

const Area* Meter::areaOf(std::uint16_t reg) const {
    for (const Area& a : kAreas)
        if (reg >= a.base && reg < a.base + a.count) return &a;
    return nullptr;
}

double Meter::measurement(std::size_t field) const {
    const MeasurementField& f = kFields[field];
    double t = elapsed();
    switch (f.kind) {
    case Quantity::Wave: {
        // Period and phase depend on the field number, so fields do not swing in step. V1 swings
        // by 2.3 around 230 every 600 seconds.
        double period = 600.0 + 37.0 * static_cast<double>(field);
        double phase = 0.7 * static_cast<double>(field);
        return f.nominal * (1.0 + f.spread * std::sin(2 * std::numbers::pi * t / period + phase));
    }
    case Quantity::Energy:
        // Zero counts as cleared, since a frozen meter can be cleared before its first step.
        if (energyClearedAt_ >= 0) return f.spread * (t - energyClearedAt_) / 3600.0;
        return f.nominal + f.spread * t / 3600.0;
    case Quantity::MaxDemand:
        // After a clear, spread is used as a field index: kWmax then shows field 24, the live
        // demand.
        return demandCleared_ ? measurement(static_cast<std::size_t>(f.spread)) : f.nominal;
    }
    return 0;
}

std::string Meter::measurementText(std::size_t field) const { return fitDecimal(measurement(field), kFields[field].width); }

std::uint16_t Meter::dataRegister(std::size_t offset) const {
    const DataRegister& r = kDataRegisters[offset];
    // A negative field makes scale itself the value, as in the last register, which gives 15.
    double v = r.field < 0 ? r.scale : measurement(static_cast<std::size_t>(r.field)) * r.scale;
    auto scaled = static_cast<std::uint32_t>(static_cast<std::int64_t>(std::llround(v)));
    // A scaled value of 70000 splits into 1 (high) and 4464 (low).
    return static_cast<std::uint16_t>(r.high ? scaled >> 16 : scaled & 0xFFFF);
}

std::array<int, 7> Meter::clock() const {
    // One step of the frozen meter turns 12:30:45 into 12:31:22.
    std::time_t now = clockBase_ + static_cast<std::time_t>(elapsed() - clockSetAt_);
    std::tm t {};
    gmtime_r(&now, &t);
    return {t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon + 1, t.tm_year % 100, t.tm_wday + 1};
}

bool Meter::setClock(const std::array<int, 7>& f) {
    if (f[0] < 0 || f[0] > 59 || f[1] < 0 || f[1] > 59 || f[2] < 0 || f[2] > 23 || f[3] < 1 || f[3] > 31 || f[4] < 1 ||
        f[4] > 12 || f[5] < 0 || f[5] > 99)
        return false;
    std::tm t {};
    t.tm_sec = f[0];
    t.tm_min = f[1];
    t.tm_hour = f[2];
    t.tm_mday = f[3];
    t.tm_mon = f[4] - 1;
    t.tm_year = 100 + f[5];
    clockBase_ = timegm(&t);
    // Must move with clockBase_, or time elapsed before the setting would be added again.
    clockSetAt_ = elapsed();
    return true;
}

std::optional<std::uint32_t> Meter::read(std::uint16_t reg) const {
    const Area* a = areaOf(reg);
    if (!a) return std::nullopt;
    switch (a->access) {
    case Access::Measurement: return dataRegister(reg - a->base);
    case Access::Clock: return static_cast<std::uint32_t>(clock()[reg - a->base]);
    case Access::Clear: return 0u;
    case Access::Stored:
    case Access::ReadOnly: break;
    }
    return cells_[reg];
}

WriteResult Meter::write(std::uint16_t reg, std::uint32_t value) {
    const Area* a = areaOf(reg);
    if (!a) return WriteResult::BadAddress;
    switch (a->access) {
    case Access::Measurement:
    case Access::ReadOnly: return WriteResult::BadAddress;
    case Access::Clock: {
        // One register changes one field, so the others come from the running clock and the result
        // is validated as a whole.
        std::array<int, 7> f = clock();
        f[reg - a->base] = static_cast<int>(value & 0xFFFF);
        if (reg - a->base == 6) return WriteResult::Ok;  // the weekday follows from the date
        return setClock(f) ? WriteResult::Ok : WriteResult::BadValue;
    }
    case Access::Clear:
        // The register alone decides what is cleared; the written value is ignored.
        if (reg == kClearBase + 1) clearEnergy();
        else if (reg == kClearBase + 2) clearMaxDemand();
        else return WriteResult::BadValue;
        return WriteResult::Ok;
    case Access::Stored: break;
    }
    cells_[reg] = value;
    return WriteResult::Ok;
}

void Meter::clearEnergy() { energyClearedAt_ = elapsed(); }
void Meter::clearMaxDemand() { demandCleared_ = true; }

}  // namespace vxsim::satec
