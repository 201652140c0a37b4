// Typed value buffers of one port: the WORD, DWORD, FLOAT, STRING, DOUBLE and
// INT64 stores a plug-in writes through the Poke callbacks.  A store outside a
// buffer is refused and counted; every store that changes a cell (or writes it
// for the first time) is remembered until the next takeChanges().
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <unordered_map>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "buffer_sizes.h"
#include "values.h"

namespace vxhost {

class ValueBuffers {
public:
    explicit ValueBuffers(const BufferSizes& sizes);

    // Stores; false when the address is outside the buffer (nothing is written).
    // A plug-in stores every value of every poll: the number stores are inline.
    bool storeWord(int address, std::uint16_t value) {
        return storeCell<std::uint16_t, std::uint64_t>(words_, ValueKind::Word, address, value);
    }
    bool storeDword(int address, std::uint32_t value) {
        return storeCell<std::uint32_t, std::uint64_t>(dwords_, ValueKind::Dword, address, value);
    }
    bool storeFloat(int address, double value) {
        return storeCell<double, double>(floats_, ValueKind::Float, address, value);
    }
    bool storeString(int address, std::string_view text);
    bool storeDouble(int address, double value) {
        return storeCell<double, double>(doubles_, ValueKind::Double, address, value);
    }
    bool storeInt64(int address, std::int64_t value) {
        return storeCell<std::int64_t, std::int64_t>(int64s_, ValueKind::Int64, address, value);
    }

    // Reads; nullopt outside the buffer.  Unwritten cells read as zero or empty.
    std::optional<Value> peek(ValueKind kind, int address) const;

    int size(ValueKind kind) const;
    std::uint64_t refusedStores() const { return refused_; }

    // The changes since the last call, in the order of their first change;
    // a cell changed twice appears once, with its last value.
    std::vector<ValueChange> takeChanges();
    // With `every`, each store counts as a change, also one that leaves the
    // cell as it was.
    void keepEveryStore(bool every) { everyStore_ = every; }

private:
    // Cells of one buffer; a cell never written reads as zero.  The values
    // come from calloc: a buffer of the default size is fresh zeroed memory
    // from the system, whose pages are touched only where cells are written
    // (a port does not clear two megabytes it will mostly never use).
    struct FreeCells {
        void operator()(void* p) const { std::free(p); }
    };
    template <typename T>
    struct Cells {
        static_assert(std::is_trivially_copyable_v<T>);
        std::unique_ptr<T[], FreeCells> values;
        std::vector<bool> written;
    };
    struct Texts {
        int size = 0;
        std::unordered_map<int, std::string> values;  // written cells only
    };
    template <typename T>
    static bool same(T a, T b) {
        if constexpr (std::is_same_v<T, double>)
            return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);  // NaN equals itself
        else
            return a == b;
    }
    template <typename T, typename Stored>
    bool storeCell(Cells<T>& cells, ValueKind kind, int address, T value) {
        if (!inRange(kind, address)) return false;
        auto i = static_cast<std::size_t>(address);
        if (!everyStore_ && cells.written[i] && same(cells.values[i], value)) return true;
        cells.written[i] = true;
        cells.values[i] = value;
        changes_.push_back({kind, address, Value {static_cast<Stored>(value)}});
        return true;
    }
    bool inRange(ValueKind kind, int address) {
        if (address >= 0 && address < sizes_[kind]) return true;
        ++refused_;
        return false;
    }

    BufferSizes sizes_;
    Cells<std::uint16_t> words_;
    Cells<std::uint32_t> dwords_;
    Cells<double> floats_;
    Texts strings_;
    Cells<double> doubles_;
    Cells<std::int64_t> int64s_;
    std::uint64_t refused_ = 0;
    bool everyStore_ = false;
    std::vector<ValueChange> changes_;
};

}  // namespace vxhost
