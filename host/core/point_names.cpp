#include "point_names.h"

#include <cstdint>
#include <unordered_map>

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
    std::unordered_map<std::uint32_t, std::size_t> pointOf;  // buffer << 16 | cell: its point
    std::size_t visits = 0;
    for (const ScanMethodConfig& m : port.methods)
        for (const CellRange& r : storedCells(port, m, CellReach::Declared))
            for (int a = r.first; a < r.first + r.count; ++a) {
                if (++visits > kMostVisits) return points;
                const auto key = static_cast<std::uint32_t>(r.kind) << 16 | static_cast<std::uint32_t>(a);
                if (auto it = pointOf.find(key); it != pointOf.end()) {
                    std::vector<int>& methods = points[it->second].methods;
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
                pointOf.emplace(key, points.size());
                points.push_back(std::move(p));
            }
    return points;
}

}  // namespace vxhost
