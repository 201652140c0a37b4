// A port's values as its thread last stored them: each cell stored so far,
// by a poll or a write, with the scan method whose poll stored it, that
// poll's cycle and when it began.  The port's thread publishes a poll's
// changes as the poll ends (a write's as the write ends); a face reads at its
// own pace, each read under the lock for its own span, so that what a face
// serves is what the port stored and nothing in between.
//
// What a cell is worth comes with the scan method that stored it: its tally
// says whether that method's last poll succeeded and the port's line is open
// (tally.h).  A point list names cells of these buffers.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "values.h"

namespace vxhost {

struct StoredCell {
    Value value;
    int method = -1;  // the scan method whose poll stored it last; -1: none, a write stored it
    long cycle = 0;   // of that poll
    Clock::time_point time {};  // when that poll began (or the write that stored it)
};

struct CellAt {
    ValueKind kind;
    int address;
    StoredCell cell;
};

class PortValues {
public:
    explicit PortValues(const std::array<int, kValueKindCount>& sizes);
    ~PortValues();
    PortValues(const PortValues&) = delete;
    PortValues& operator=(const PortValues&) = delete;

    // Cells of the buffer (an address outside is never stored).
    int size(ValueKind kind) const;
    // Calls `at(address, cell)` for each address of `kind` from `first` on,
    // `count` of them, in order; `cell` is null for one never stored.  Under
    // the lock: `at` must return at once.
    void read(ValueKind kind, int first, int count, const std::function<void(int, const StoredCell*)>& at) const;
    std::optional<StoredCell> find(ValueKind kind, int address) const;
    // Every stored cell, by buffer and address.
    std::vector<CellAt> all() const;

    // On the port's thread: a poll's changes (method >= 0), or a write's
    // (method -1: each cell keeps the scan method it had).
    void publish(std::span<const ValueChange> changes, int method, long cycle, Clock::time_point time);

private:
    struct Store;
    std::unique_ptr<Store> store_;
};

}  // namespace vxhost
