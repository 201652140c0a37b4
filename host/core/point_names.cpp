#include "point_names.h"

#include <array>
#include <cstdint>

#include "point_cells.h"

namespace vxhost {
namespace {

bool keeps(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' || c == '.';
}

}  // namespace

std::string safeNamePart(std::string_view text, std::string_view fallback) {
    std::string out;
    bool replaced = false;  // the last character written stands for a run of others
    for (char c : text) {
        if (keeps(c)) {
            out += c;
            replaced = false;
        } else if (!replaced) {
            out += '_';
            replaced = true;
        }
    }
    return out.empty() || out == "_" ? std::string(fallback) : out;
}

std::string generatedPointName(const ScanMethodConfig& m, ValueKind buffer, int address) {
    std::string station = safeNamePart(m.stationName, "station" + std::to_string(m.station));
    std::string kind = safeNamePart(m.dataType, "method" + std::to_string(m.index));
    std::string cell = std::string(valueKindName(buffer)) + "_" + std::to_string(address);
    // The station part is at most 19 characters and the cell 12: the kind gives way.
    std::size_t room = kMaxPointName - station.size() - cell.size() - 2;
    if (kind.size() > room) kind.resize(room);
    return station + "/" + kind + "/" + cell;
}

std::vector<PointDef> generatedPoints(const PortConfig& port) {
    // Cells looked at, at most: scan methods that store the same cells again
    // and again add their indexes to points already there, up to this many.
    constexpr std::size_t kMostVisits = 16 * kMaxGeneratedPoints;
    std::vector<PointDef> points;
    std::array<std::vector<std::int32_t>, kValueKindCount> pointOf;  // by buffer and cell; -1: none yet
    std::size_t visits = 0;
    for (const ScanMethodConfig& m : port.methods)
        for (const CellRange& r : storedCells(port, m, CellReach::Declared)) {
            std::vector<std::int32_t>& cells = pointOf[static_cast<std::size_t>(r.kind)];
            if (cells.empty()) cells.assign(static_cast<std::size_t>(port.bufferSizes[r.kind]), -1);
            for (int a = r.first; a < r.first + r.count; ++a) {
                if (++visits > kMostVisits) return points;
                std::int32_t& at = cells[static_cast<std::size_t>(a)];
                if (at >= 0) {
                    std::vector<int>& methods = points[static_cast<std::size_t>(at)].methods;
                    if (methods.back() != m.index) methods.push_back(m.index);
                    continue;
                }
                if (points.size() >= kMaxGeneratedPoints) continue;
                PointDef p;
                p.name = generatedPointName(m, r.kind, a);
                p.buffer = r.kind;
                p.address = a;
                p.type = typesOfBuffer(r.kind).front();
                p.generated = true;
                p.methods.push_back(m.index);
                at = static_cast<std::int32_t>(points.size());
                points.push_back(std::move(p));
            }
        }
    return points;
}

}  // namespace vxhost
