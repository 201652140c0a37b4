// How many cells each of a port's value buffers has (the BUF_SIZE_* keys).
#pragma once

#include <array>

#include "values.h"

namespace vxhost {

struct BufferSizes {
    std::array<int, kValueKindCount> cells {};
    int& operator[](ValueKind kind) { return cells[static_cast<std::size_t>(kind)]; }
    int operator[](ValueKind kind) const { return cells[static_cast<std::size_t>(kind)]; }
};

// Size of every buffer when the configuration does not give one: the whole
// 16-bit address range a plug-in can name.
inline constexpr int kDefaultBufferSize = 65536;
inline BufferSizes defaultBufferSizes() {
    BufferSizes sizes;
    sizes.cells.fill(kDefaultBufferSize);
    return sizes;
}

}  // namespace vxhost
