#include "buffers.h"

#include <bit>
#include <type_traits>
#include <map>
#include <new>
#include <utility>

namespace vxhost {
namespace {

int clampSize(int n) { return n > 0 ? n : 0; }

}  // namespace

ValueBuffers::ValueBuffers(const BufferSizes& sizes) : sizes_(sizes) {
    for (int& n : sizes_.cells) n = clampSize(n);
    auto init = [](auto& cells, int n) {
        using T = std::remove_reference_t<decltype(cells.values[0])>;
        auto count = static_cast<std::size_t>(n);
        // calloc's zero bytes are the value 0 of every cell type here (0.0 for
        // the floating-point ones).
        cells.values.reset(static_cast<T*>(std::calloc(count > 0 ? count : 1, sizeof(T))));
        if (!cells.values) throw std::bad_alloc();
        cells.written.assign(count, false);
    };
    init(words_, sizes_[ValueKind::Word]);
    init(dwords_, sizes_[ValueKind::Dword]);
    init(floats_, sizes_[ValueKind::Float]);
    strings_.size = sizes_[ValueKind::String];
    init(doubles_, sizes_[ValueKind::Double]);
    init(int64s_, sizes_[ValueKind::Int64]);
}

int ValueBuffers::size(ValueKind kind) const { return sizes_[kind]; }

bool ValueBuffers::storeString(int address, std::string_view text) {
    if (!inRange(ValueKind::String, address)) return false;
    text = text.substr(0, kMaxStringLength);
    auto [it, fresh] = strings_.values.try_emplace(address);
    if (!everyStore_ && !fresh && it->second == text) return true;
    it->second = std::string(text);
    changes_.push_back({ValueKind::String, address, Value {it->second}});
    return true;
}

std::optional<Value> ValueBuffers::peek(ValueKind kind, int address) const {
    if (address < 0 || address >= sizes_[kind]) return std::nullopt;
    auto i = static_cast<std::size_t>(address);
    switch (kind) {
        case ValueKind::Word: return Value {std::uint64_t {words_.values[i]}};
        case ValueKind::Dword: return Value {std::uint64_t {dwords_.values[i]}};
        case ValueKind::Float: return Value {floats_.values[i]};
        case ValueKind::Double: return Value {doubles_.values[i]};
        case ValueKind::Int64: return Value {int64s_.values[i]};
        case ValueKind::String: {
            auto it = strings_.values.find(address);
            return Value {it == strings_.values.end() ? std::string {} : it->second};
        }
    }
    return std::nullopt;
}

std::vector<ValueChange> ValueBuffers::takeChanges() {
    std::vector<ValueChange> out;
    std::map<std::pair<ValueKind, int>, std::size_t> seen;
    for (ValueChange& c : changes_) {
        auto [it, fresh] = seen.try_emplace({c.kind, c.address}, out.size());
        if (fresh)
            out.push_back(std::move(c));
        else
            out[it->second].value = std::move(c.value);
    }
    changes_.clear();
    return out;
}

}  // namespace vxhost
