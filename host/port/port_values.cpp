#include "port_values.h"

#include <mutex>

namespace vxhost {

// One buffer's cells in pages made when first stored: a port names a few
// ranges of its 65536 cells.
struct PortValues::Store {
    static constexpr int kPageCells = 256;
    struct Slot {
        bool stored = false;
        StoredCell cell;
    };
    using Page = std::array<Slot, kPageCells>;
    struct Buffer {
        int size = 0;
        std::vector<std::unique_ptr<Page>> pages;
        const Slot* find(int address) const {
            if (address < 0 || address >= size) return nullptr;
            const auto& page = pages[static_cast<std::size_t>(address / kPageCells)];
            return page ? &(*page)[static_cast<std::size_t>(address % kPageCells)] : nullptr;
        }
        Slot* make(int address) {
            if (address < 0 || address >= size) return nullptr;
            auto& page = pages[static_cast<std::size_t>(address / kPageCells)];
            if (!page) page = std::make_unique<Page>();
            return &(*page)[static_cast<std::size_t>(address % kPageCells)];
        }
    };
    mutable std::mutex mutex;
    std::array<Buffer, kValueKindCount> buffers;
};

PortValues::PortValues(const std::array<int, kValueKindCount>& sizes) : store_(std::make_unique<Store>()) {
    for (std::size_t k = 0; k < kValueKindCount; ++k) {
        Store::Buffer& b = store_->buffers[k];
        b.size = sizes[k] > 0 ? sizes[k] : 0;
        b.pages.resize(static_cast<std::size_t>((b.size + Store::kPageCells - 1) / Store::kPageCells));
    }
}

PortValues::~PortValues() = default;

int PortValues::size(ValueKind kind) const { return store_->buffers[static_cast<std::size_t>(kind)].size; }

void PortValues::read(ValueKind kind, int first, int count, const std::function<void(int, const StoredCell*)>& at) const {
    std::lock_guard lock(store_->mutex);
    const Store::Buffer& b = store_->buffers[static_cast<std::size_t>(kind)];
    for (int a = first; a < first + count; ++a) {
        const Store::Slot* slot = b.find(a);
        at(a, slot && slot->stored ? &slot->cell : nullptr);
    }
}

std::optional<StoredCell> PortValues::find(ValueKind kind, int address) const {
    std::lock_guard lock(store_->mutex);
    const Store::Slot* slot = store_->buffers[static_cast<std::size_t>(kind)].find(address);
    if (!slot || !slot->stored) return std::nullopt;
    return slot->cell;
}

std::vector<CellAt> PortValues::all() const {
    std::vector<CellAt> cells;
    std::lock_guard lock(store_->mutex);
    for (std::size_t k = 0; k < kValueKindCount; ++k) {
        const Store::Buffer& b = store_->buffers[k];
        for (std::size_t p = 0; p < b.pages.size(); ++p) {
            if (!b.pages[p]) continue;
            for (std::size_t i = 0; i < Store::kPageCells; ++i)
                if ((*b.pages[p])[i].stored)
                    cells.push_back(CellAt {static_cast<ValueKind>(k), static_cast<int>(p * Store::kPageCells + i),
                                            (*b.pages[p])[i].cell});
        }
    }
    return cells;
}

void PortValues::publish(std::span<const ValueChange> changes, int method, long cycle, Clock::time_point time) {
    if (changes.empty()) return;
    std::lock_guard lock(store_->mutex);
    for (const ValueChange& c : changes) {
        Store::Slot* slot = store_->buffers[static_cast<std::size_t>(c.kind)].make(c.address);
        if (!slot) continue;
        slot->cell.value = c.value;
        if (method >= 0 || !slot->stored) {
            slot->cell.method = method;
            slot->cell.cycle = cycle;
        }
        slot->cell.time = time;
        slot->stored = true;
    }
}

}  // namespace vxhost
