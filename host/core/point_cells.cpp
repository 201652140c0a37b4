#include "point_cells.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "loader.h"

namespace vxhost {
namespace {

// The buffers in the order they are listed, each with its number in the
// plug-in's answer.
struct BufferRow {
    ValueKind kind;
    int number;  // VX_BUFFER_*
};
constexpr std::array kBuffers {
    BufferRow {ValueKind::Word, VX_BUFFER_WORD},     BufferRow {ValueKind::Dword, VX_BUFFER_DWORD},
    BufferRow {ValueKind::Float, VX_BUFFER_FLOAT},   BufferRow {ValueKind::String, VX_BUFFER_STRING},
    BufferRow {ValueKind::Double, VX_BUFFER_DOUBLE}, BufferRow {ValueKind::Int64, VX_BUFFER_INT64},
};

constexpr std::int64_t kAddresses = 65536;

// Cells first .. first+count-1 of a buffer, those past its end left out;
// with wrap, addresses past 65535 go on at 0.
void add(std::vector<CellRange>& out, const PortConfig& port, ValueKind kind, std::int64_t first, std::int64_t count,
         bool wrap) {
    if (wrap) first %= kAddresses;
    count = std::min(count, kAddresses);
    if (count <= 0 || first >= kAddresses) return;
    const std::int64_t size = port.bufferSizes[kind];
    auto put = [&](std::int64_t from, std::int64_t n) {
        n = std::min(n, size - from);
        if (n > 0) out.push_back(CellRange {kind, static_cast<int>(from), static_cast<int>(n)});
    };
    if (first + count <= kAddresses) {
        put(first, count);
    } else {
        put(first, kAddresses - first);
        if (wrap) put(0, first + count - kAddresses);
    }
}

}  // namespace

void askCells(PortConfig& port, const Plugin& plugin) {
    const std::string option = protocolOption(port);
    for (ScanMethodConfig& m : port.methods) m.cells = plugin.methodCells(option, m);
}

std::vector<CellRange> storedCells(const PortConfig& port, const ScanMethodConfig& m, CellReach reach) {
    if (!m.cells)
        throw std::logic_error("port '" + port.name + "': the plug-in was not asked which cells scan method " +
                               std::to_string(m.index) + " stores");
    const VxMethodCells& cells = *m.cells;
    std::vector<CellRange> out;
    for (const BufferRow& b : kBuffers) {
        const VxCells& c = cells.buffers[b.number];
        std::int64_t first = c.first;
        std::int64_t end = first + c.count;
        if (c.upTo && reach == CellReach::Declared) {
            first = std::max<std::int64_t>(first, m.bufAddress);
            end = std::min<std::int64_t>(end, std::int64_t {m.bufAddress} + m.readSize);
        }
        add(out, port, b.kind, first, end - first, cells.wrap != 0);
    }
    return out;
}

std::string cellRangeText(const CellRange& range) {
    std::string text = std::string(valueKindName(range.kind)) + "[" + std::to_string(range.first);
    if (range.count > 1) text += ".." + std::to_string(range.first + range.count - 1);
    return text + "]";
}

}  // namespace vxhost
