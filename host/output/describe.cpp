#include "describe.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>

#include "point_names.h"

namespace vxhost {
namespace {

std::optional<int> readInt(std::string_view& s) {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    std::size_t digits = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == digits || i >= s.size() || s[i] != ',' || i - digits > 9) return std::nullopt;
    int v = std::stoi(std::string(s.substr(0, i)));
    s.remove_prefix(i + 1);
    return v;
}

std::optional<std::string> readQuoted(std::string_view& s) {
    if (s.empty() || s.front() != '"') return std::nullopt;
    std::string text;
    std::size_t i = 1;
    for (;;) {
        if (i >= s.size()) return std::nullopt;
        if (s[i] == '"') {
            if (i + 1 < s.size() && s[i + 1] == '"') {
                text += '"';
                i += 2;
                continue;
            }
            ++i;
            break;
        }
        text += s[i++];
    }
    if (i >= s.size() || s[i] != ',') return std::nullopt;
    s.remove_prefix(i + 1);
    return text;
}

}  // namespace

std::optional<std::vector<DrawItem>> parseDrawItems(std::string_view s) {
    std::vector<DrawItem> items;
    while (!s.empty()) {
        auto x = readInt(s);
        if (!x) return std::nullopt;
        auto y = readInt(s);
        if (!y) return std::nullopt;
        auto text = readQuoted(s);
        if (!text) return std::nullopt;
        items.push_back({*x, *y, std::move(*text)});
    }
    return items;
}

std::string renderDescriptionTable(const std::vector<std::vector<DrawItem>>& descriptions, int charWidth,
                                   const std::vector<std::string>& labels) {
    std::size_t labelWidth = 0;
    for (const std::string& l : labels) labelWidth = std::max(labelWidth, l.size());
    if (labelWidth) labelWidth += 2;

    std::string out;
    for (std::size_t d = 0; d < descriptions.size(); ++d) {
        // Rows: the description split by y, top to bottom; items left to right.
        std::map<int, std::vector<DrawItem>> byY;
        for (const DrawItem& it : descriptions[d]) byY[it.y].push_back(it);
        if (byY.empty()) byY[0];
        bool first = true;
        for (auto& [y, items] : byY) {
            std::stable_sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) { return a.x < b.x; });
            std::string line = first && d < labels.size() ? labels[d] : std::string();
            line.resize(labelWidth, ' ');
            for (const DrawItem& it : items) {
                int cell = charWidth > 0 ? it.x / charWidth : 0;
                std::size_t at = labelWidth + static_cast<std::size_t>(std::max(cell, 0));
                // A text that ran past this position pushes the item along by a space.
                if (line.size() > labelWidth && line.size() >= at) at = line.size() + 1;
                line.resize(at, ' ');
                line += it.text;
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out += line + "\n";
            first = false;
        }
    }
    return out;
}

namespace {

std::string shortest(double v) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc {} ? std::string(buf, end) : std::string();
}

}  // namespace

std::string renderPointList(const PortConfig& port) {
    if (port.pointsGenerated) {
        std::vector<PointDef> generated = generatedPoints(port);
        std::string text = "points: " + std::to_string(generated.size()) + " generated, one per cell the scan methods store";
        if (!generated.empty()) text += " (" + generated.front().name + ", ...)";
        return text + "\n";
    }
    std::string from = port.pointsFile.empty() ? "point lines" : port.pointsFile;
    if (!port.pointsFile.empty() && std::any_of(port.points.begin(), port.points.end(), [&](const PointDef& p) {
            return !p.origin.file.empty() && p.origin.file != port.points.front().origin.file;
        }))
        from += " and point lines";
    std::vector<std::vector<std::string>> rows {{"name", "cell", "type", "scaling", "unit", "modbus", "write", "description"}};
    for (const PointDef& p : port.points) {
        std::string cell = std::string(valueKindName(p.buffer)) + "[" + std::to_string(p.address) + "]";
        if (p.bit) cell += " bit " + std::to_string(*p.bit);
        std::string scaling;
        if (p.scale != 1) scaling = "x " + shortest(p.scale);
        if (p.offset != 0) scaling += (scaling.empty() ? "" : " ") + std::string(p.offset < 0 ? "- " : "+ ") + shortest(std::abs(p.offset));
        if (p.deadband != 0) scaling += (scaling.empty() ? "" : ", ") + std::string("deadband ") + shortest(p.deadband);
        rows.push_back({p.name, cell, std::string(pointTypeName(p.type)), scaling, p.unit,
                        p.modbus ? modbusPlaceText(*p.modbus, p.type) : std::string(), p.write ? p.write->text : std::string(),
                        p.description});
    }
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    std::string text = "points: " + std::to_string(port.points.size()) + " from " + from + "\n";
    for (const auto& row : rows) {
        std::string line = " ";
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (widths[i] == 0) continue;
            std::string cell = row[i];
            if (i + 1 < row.size()) cell.resize(widths[i], ' ');
            line += " " + cell;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

}  // namespace vxhost
