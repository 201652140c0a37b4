#include "point_check.h"

#include <cctype>
#include <cstdint>
#include <unordered_map>

#include "point_cells.h"

namespace vxhost {
namespace {

[[noreturn]] void fail(const PointDef& p, const std::string& reason) {
    throw ConfigError(p.origin.file, p.origin.line, reason);
}

std::string where(const PointDef& p) {
    return p.origin.file + (p.origin.line > 0 ? ":" + std::to_string(p.origin.line) : std::string());
}

std::string cellText(const PointDef& p) {
    return std::string(valueKindName(p.buffer)) + "[" + std::to_string(p.address) + "]";
}

// What the scan methods store, for a fault that names none of it.
std::string storedText(const std::vector<std::vector<CellRange>>& stored) {
    constexpr std::size_t kShown = 8;
    std::string text;
    std::size_t shown = 0, all = 0;
    for (const auto& ranges : stored)
        for (const CellRange& r : ranges) {
            if (shown < kShown) {
                text += (shown ? ", " : "") + cellRangeText(r);
                ++shown;
            }
            ++all;
        }
    if (all == 0) return "they store nothing";
    if (all > shown) text += ", ...";
    return "they store " + text;
}

std::string folded(const std::string& name) {
    std::string out = name;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

void checkPoints(const PortConfig& port, const std::vector<PointDef>& points) {
    std::unordered_map<std::string, std::size_t> names;
    std::unordered_map<std::uint32_t, std::size_t> registers;  // table << 16 | register: the point on it
    for (std::size_t i = 0; i < points.size(); ++i) {
        const PointDef& p = points[i];
        if (p.address >= port.bufferSizes[p.buffer])
            fail(p, cellText(p) + " is past the end of the " + std::string(valueKindName(p.buffer)) + " buffer (" +
                        std::to_string(port.bufferSizes[p.buffer]) + " cells, nBufSize" +
                        std::string(valueKindName(p.buffer)) + ")");

        if (auto [it, fresh] = names.try_emplace(folded(p.name), i); !fresh) {
            const PointDef& other = points[it->second];
            fail(p, "point name '" + p.name + "' is already used" +
                        (other.name == p.name ? std::string() : " as '" + other.name + "' (names are the same case aside)") +
                        " at " + where(other));
        }

        if (p.modbus) {
            const int count = registerCount(p.type);
            for (int k = 0; k < count; ++k) {
                auto key = static_cast<std::uint32_t>(p.modbus->table) << 16 | (p.modbus->address + static_cast<unsigned>(k));
                auto [it, fresh] = registers.try_emplace(key, i);
                if (!fresh) {
                    const PointDef& other = points[it->second];
                    fail(p, "modbus " + std::string(modbusTableName(p.modbus->table)) + ":" +
                                std::to_string(p.modbus->address + static_cast<unsigned>(k)) + " of '" + p.name +
                                "' is already taken by '" + other.name + "' (" + modbusPlaceText(*other.modbus, other.type) +
                                ", " + std::to_string(registerCount(other.type)) + " register(s), at " + where(other) + ")");
                }
            }
        }
    }
}

void checkPointCells(const PortConfig& port, std::vector<PointDef>& points) {
    std::vector<std::vector<CellRange>> stored;
    for (const ScanMethodConfig& m : port.methods) stored.push_back(storedCells(port, m, CellReach::Possible));
    for (PointDef& p : points) {
        p.methods.clear();
        for (std::size_t m = 0; m < stored.size(); ++m)
            for (const CellRange& r : stored[m])
                if (r.contains(p.buffer, p.address)) {
                    p.methods.push_back(port.methods[m].index);
                    break;
                }
        if (p.methods.empty())
            fail(p, "no scan method of port '" + port.name + "' stores " + cellText(p) + " (" + storedText(stored) + ")");
    }
}

}  // namespace vxhost
