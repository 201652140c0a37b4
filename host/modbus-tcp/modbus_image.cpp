#include "modbus_image.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <variant>

#include "results.h"

namespace vxhost {
namespace {

constexpr ValueKind kTableKinds[] = {ValueKind::Word, ValueKind::Dword, ValueKind::Float};

// The served table of a buffer; -1 for those that are not served.
int tableOf(ValueKind kind) {
    switch (kind) {
        case ValueKind::Word: return 0;
        case ValueKind::Dword: return 1;
        case ValueKind::Float: return 2;
        default: return -1;
    }
}

std::uint32_t bitsOf(ValueKind kind, const Value& value) {
    switch (kind) {
        case ValueKind::Word:
            if (const auto* u = std::get_if<std::uint64_t>(&value)) return static_cast<std::uint16_t>(*u);
            break;
        case ValueKind::Dword:
            if (const auto* u = std::get_if<std::uint64_t>(&value)) return static_cast<std::uint32_t>(*u);
            break;
        case ValueKind::Float:
            if (const auto* d = std::get_if<double>(&value)) return std::bit_cast<std::uint32_t>(static_cast<float>(*d));
            break;
        default: break;
    }
    return 0;
}

}  // namespace

ModbusImage::ModbusImage(const PortHandle& port, int staleAfter)
    : port_(port), staleAfter_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(staleAfter))) {
    for (const MethodInfo& m : port.info().methods) {
        int t = tableOf(m.buffer);
        if (t < 0) continue;
        claims_.push_back(Claim {static_cast<Served>(t), static_cast<int>(m.bufAddress), static_cast<int>(m.readSize), m.index});
    }
}

int ModbusImage::claimOf(Served table, int address) const {
    for (const Claim& c : claims_)
        if (c.table == table && address >= c.first && address < c.first + c.count) return c.method;
    return -1;
}

std::vector<ModbusImage::Slot> ModbusImage::slots(Served table, int first, int count) const {
    std::vector<Slot> out(static_cast<std::size_t>(count));
    const ValueKind kind = kTableKinds[table];
    const PortTally& tally = port_.tally();
    const bool lineOpen = tally.line() == LineState::Open;
    const Clock::time_point now = Clock::now();
    auto fresh = [&](int method) {
        if (method < 0 || static_cast<std::size_t>(method) >= tally.methods()) return false;
        const MethodTally& m = tally.method(static_cast<std::size_t>(method));
        if (lineOpen && m.lastResult() == kResultDone) return true;
        // Still served for stale_after from its last good poll.
        return staleAfter_.count() > 0 && m.ok() > 0 && now - m.lastGood() < staleAfter_;
    };
    port_.values().read(kind, first, count, [&](int address, const StoredCell* cell) {
        Slot& slot = out[static_cast<std::size_t>(address - first)];
        int owner = cell ? cell->method : -1;
        if (owner < 0) {
            owner = claimOf(table, address);
            if (owner < 0) return;  // exception 2
            // Its scan method has answered and did not store it: no one's.
            if (!cell && port_.tally().method(static_cast<std::size_t>(owner)).ok() > 0) return;
        }
        if (!cell || !fresh(owner)) {
            slot.e = ModbusException::GatewayTarget;
            return;
        }
        slot.bits = bitsOf(kind, cell->value);
        slot.e = ModbusException::None;
    });
    // Addresses past the buffer are no one's.
    return out;
}

namespace {

// Walks `count` addresses, `at` giving each one's slot and `put` taking a
// servable one; an unmapped address ends the walk with exception 2, a stale
// one answers 0Bh once all are looked at (2 wins over 0Bh).
template <typename At, typename Put>
ModbusException walk(unsigned count, At at, Put put) {
    ModbusException stale = ModbusException::None;
    for (unsigned i = 0; i < count; ++i) {
        const auto& slot = at(i);
        if (slot.e == ModbusException::IllegalAddress) return slot.e;
        if (slot.e != ModbusException::None) stale = slot.e;
        else put(i, slot.bits);
    }
    return stale;
}

}  // namespace

ModbusException ModbusImage::readBits(unsigned address, unsigned count, std::uint8_t* out) const {
    std::vector<Slot> s = slots(Word, static_cast<int>(address), static_cast<int>(count));
    return walk(
        count, [&](unsigned i) -> const Slot& { return s[i]; },
        [&](unsigned i, std::uint32_t bits) { out[i] = bits != 0 ? 1 : 0; });
}

bool ModbusImage::readStatus(unsigned address, unsigned count, std::uint16_t* out, ModbusException& e) const {
    const PortTally& tally = port_.tally();
    const unsigned methods = static_cast<unsigned>(std::min<std::size_t>(tally.methods(), (65536 - kStatusBase - kStatusMethods) / kStatusPerMethod));
    const unsigned end = kStatusBase + kStatusMethods + kStatusPerMethod * methods;
    if (address + count <= kStatusBase || address >= end) return false;
    e = ModbusException::IllegalAddress;
    if (address < kStatusBase || address + count > end) return true;
    const Clock::time_point now = Clock::now();
    for (unsigned i = 0; i < count; ++i) {
        const unsigned at = address + i - kStatusBase;
        std::uint16_t v = 0;
        if (at == 0) {
            v = static_cast<std::uint16_t>(tally.line() == LineState::Open ? 1 : tally.line() == LineState::Lost ? 0 : 2);
        } else if (at == 1) {
            v = static_cast<std::uint16_t>(tally.methods());
        } else if (at < kStatusMethods) {
            return true;  // reserved
        } else {
            const MethodTally& m = tally.method((at - kStatusMethods) / kStatusPerMethod);
            switch ((at - kStatusMethods) % kStatusPerMethod) {
                case 0: v = static_cast<std::uint16_t>(m.lastResult()); break;
                case 1:
                    if (m.ok() == 0) v = 65535;
                    else {
                        auto s = std::chrono::duration_cast<std::chrono::seconds>(now - m.lastGood()).count();
                        v = static_cast<std::uint16_t>(std::clamp<long long>(s, 0, 65534));
                    }
                    break;
                case 2: v = static_cast<std::uint16_t>(m.ok()); break;
                default: v = static_cast<std::uint16_t>(m.failed()); break;
            }
        }
        out[i] = v;
    }
    e = ModbusException::None;
    return true;
}

ModbusException ModbusImage::readHolding(unsigned address, unsigned count, std::uint16_t* out) const {
    ModbusException e = ModbusException::None;
    if (readStatus(address, count, out, e)) return e;
    std::vector<Slot> s = slots(Word, static_cast<int>(address), static_cast<int>(count));
    return walk(
        count, [&](unsigned i) -> const Slot& { return s[i]; },
        [&](unsigned i, std::uint32_t bits) { out[i] = static_cast<std::uint16_t>(bits); });
}

ModbusException ModbusImage::readInput(unsigned address, unsigned count, WordOrder order, std::uint16_t* out) const {
    // The registers' cells: FLOAT cells below kDwordInputBase, DWORD cells from it.
    const unsigned last = address + count - 1;
    auto cellOf = [](unsigned reg) { return static_cast<int>((reg - (reg < kDwordInputBase ? kFloatInputBase : kDwordInputBase)) / 2); };
    std::vector<Slot> floats, dwords;
    int firstFloat = 0, firstDword = 0;
    if (address < kDwordInputBase) {
        firstFloat = cellOf(address);
        floats = slots(Float, firstFloat, cellOf(std::min(last, kDwordInputBase - 1)) - firstFloat + 1);
    }
    if (last >= kDwordInputBase) {
        firstDword = cellOf(std::max(address, kDwordInputBase));
        dwords = slots(Dword, firstDword, cellOf(last) - firstDword + 1);
    }
    return walk(
        count,
        [&](unsigned i) -> const Slot& {
            unsigned reg = address + i;
            return reg < kDwordInputBase ? floats[static_cast<std::size_t>(cellOf(reg) - firstFloat)]
                                         : dwords[static_cast<std::size_t>(cellOf(reg) - firstDword)];
        },
        [&](unsigned i, std::uint32_t bits) {
            bool firstOfPair = (address + i) % 2 == 0;
            bool high = firstOfPair == (order == WordOrder::HighFirst);
            out[i] = static_cast<std::uint16_t>(high ? bits >> 16 : bits & 0xFFFF);
        });
}

}  // namespace vxhost
