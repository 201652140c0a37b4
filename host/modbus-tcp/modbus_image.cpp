#include "modbus_image.h"

#include <bit>
#include <variant>

#include "vx_protocol.h"

namespace vxhost {
namespace {

// The served table of a scan method's value type (0 WORD, 1 FLOAT, 2 DWORD);
// -1 for the buffers that are not served.
constexpr int kValueTypeTables[] = {0 /*Word*/, 2 /*Float*/, 1 /*Dword*/, -1, -1, -1};

}  // namespace

ModbusImage::Cell* ModbusImage::Table::make(int address) {
    if (address < 0 || address >= size) return nullptr;
    auto page = static_cast<std::size_t>(address) / kPageCells;
    if (!pages[page]) pages[page] = std::make_unique<Page>();
    return &(*pages[page])[static_cast<std::size_t>(address) % kPageCells];
}

const ModbusImage::Cell* ModbusImage::Table::find(unsigned address) const {
    if (address >= static_cast<unsigned>(size)) return nullptr;
    const auto& page = pages[address / kPageCells];
    return page ? &(*page)[address % kPageCells] : nullptr;
}

ModbusImage::ModbusImage(const PortConfig& config)
    : results_(std::make_unique<std::atomic<int>[]>(config.methods.size())),
      methods_(config.methods.size()),
      good_(config.methods.size(), false) {
    const ValueKind kinds[kServed] = {ValueKind::Word, ValueKind::Dword, ValueKind::Float};
    for (int t = 0; t < kServed; ++t) {
        Table& table = tables_[static_cast<std::size_t>(t)];
        table.size = config.bufferSizes[kinds[t]];
        table.pages.resize((static_cast<std::size_t>(table.size) + kPageCells - 1) / kPageCells);
    }
    for (const ScanMethodConfig& m : config.methods) {
        int t = m.valueType >= 0 && m.valueType < 6 ? kValueTypeTables[m.valueType] : 0;
        if (t < 0) {
            claims_.push_back(Claim {Word, 0, 0});
            continue;
        }
        Claim claim {static_cast<Served>(t), static_cast<int>(m.bufAddress), static_cast<int>(m.readSize)};
        claims_.push_back(claim);
        for (int a = claim.first; a < claim.first + claim.count; ++a)
            if (Cell* c = tables_[static_cast<std::size_t>(t)].make(a)) c->method = m.index;
    }
}

void ModbusImage::store(const ValueChange& change, int method) {
    Served t;
    std::uint32_t bits = 0;
    switch (change.kind) {
        case ValueKind::Word:
            t = Word;
            bits = static_cast<std::uint16_t>(std::get<std::uint64_t>(change.value));
            break;
        case ValueKind::Dword:
            t = Dword;
            bits = static_cast<std::uint32_t>(std::get<std::uint64_t>(change.value));
            break;
        case ValueKind::Float:
            t = Float;
            bits = std::bit_cast<std::uint32_t>(static_cast<float>(std::get<double>(change.value)));
            break;
        default: return;
    }
    Cell* cell = tables_[t].make(change.address);
    if (!cell) return;
    cell->bits = bits;
    cell->stored = true;
    if (method >= 0) cell->method = method;
}

void ModbusImage::applyPoll(const PollReport& poll) {
    if (poll.method < 0 || static_cast<std::size_t>(poll.method) >= methods_) return;
    auto m = static_cast<std::size_t>(poll.method);
    const bool first = poll.result == VX_RESULT_DONE && !good_[m];
    std::unique_lock lock(mutex_, std::defer_lock);
    if (!poll.changes.empty() || first) lock.lock();
    // The values before the result that makes them fresh.
    for (const ValueChange& c : poll.changes) store(c, poll.method);
    results_[m].store(poll.result);
    lineOpen_.store(poll.line == LineState::Open);
    if (!first) return;
    // Its first good poll: the cells it was given by the configuration and
    // did not store are no one's.
    good_[m] = true;
    const Claim& claim = claims_[m];
    Table& table = tables_[claim.table];
    for (int a = claim.first; a < claim.first + claim.count; ++a) {
        const Cell* found = table.find(static_cast<unsigned>(a));
        if (found && found->method == poll.method && !found->stored) table.make(a)->method = -1;
    }
}

void ModbusImage::applyWrite(const WriteReport& write) {
    // What a plug-in stores during a write keeps the scan method the cell had.
    std::lock_guard lock(mutex_);
    for (const ValueChange& c : write.changes) store(c, -1);
}

void ModbusImage::setLine(bool open) { lineOpen_.store(open); }

ModbusException ModbusImage::check(const Cell* cell) const {
    if (!cell || cell->method < 0) return ModbusException::IllegalAddress;
    if (!lineOpen_.load() || results_[static_cast<std::size_t>(cell->method)].load() != VX_RESULT_DONE || !cell->stored)
        return ModbusException::GatewayTarget;
    return ModbusException::None;
}

namespace {

// Walks `count` addresses, `at` giving each one's cell and `put` taking a
// servable one; an unmapped address ends the walk with exception 2, a stale
// one answers 0Bh once all are looked at (2 wins over 0Bh).
template <typename At, typename Check, typename Put>
ModbusException walk(unsigned address, unsigned count, At at, Check check, Put put) {
    ModbusException stale = ModbusException::None;
    for (unsigned i = 0; i < count; ++i) {
        auto cell = at(address + i);
        ModbusException e = check(cell);
        if (e == ModbusException::IllegalAddress) return e;
        if (e != ModbusException::None) stale = e;
        else put(i, *cell);
    }
    return stale;
}

}  // namespace

ModbusException ModbusImage::readBits(unsigned address, unsigned count, std::uint8_t* out) const {
    std::lock_guard lock(mutex_);
    return walk(
        address, count, [&](unsigned a) { return tables_[Word].find(a); }, [&](const Cell* c) { return check(c); },
        [&](unsigned i, const Cell& c) { out[i] = c.bits != 0 ? 1 : 0; });
}

ModbusException ModbusImage::readHolding(unsigned address, unsigned count, std::uint16_t* out) const {
    std::lock_guard lock(mutex_);
    return walk(
        address, count, [&](unsigned a) { return tables_[Word].find(a); }, [&](const Cell* c) { return check(c); },
        [&](unsigned i, const Cell& c) { out[i] = static_cast<std::uint16_t>(c.bits); });
}

ModbusException ModbusImage::readInput(unsigned address, unsigned count, WordOrder order, std::uint16_t* out) const {
    std::lock_guard lock(mutex_);
    auto cellOf = [&](unsigned reg) -> const Cell* {
        bool isFloat = reg < kDwordInputBase;
        unsigned cell = (reg - (isFloat ? kFloatInputBase : kDwordInputBase)) / 2;
        return tables_[isFloat ? Float : Dword].find(cell);
    };
    return walk(
        address, count, cellOf, [&](const Cell* c) { return check(c); },
        [&](unsigned i, const Cell& c) {
            bool firstOfPair = (address + i) % 2 == 0;
            bool high = firstOfPair == (order == WordOrder::HighFirst);
            out[i] = static_cast<std::uint16_t>(high ? c.bits >> 16 : c.bits & 0xFFFF);
        });
}

}  // namespace vxhost
