/*
 * Turns recorded x,y,"text", sequences into items and lays several such lists out as one
 * plain-text table. The two readers each consume a field from the front of the shared view, and
 * parseDrawItems calls them in turn until nothing is left. Rendering works in passes: rows first,
 * then distinct columns, widths and start positions, and finally the padded lines.
 */
#include "describe.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace vxhost {
namespace {

std::optional<int> readInt(std::string_view& s) {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    std::size_t digits = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    // At most nine digits, so std::stoi cannot overflow an int. The view is cut only on success.
    if (i == digits || i >= s.size() || s[i] != ',' || i - digits > 9) return std::nullopt;
    int v = std::stoi(std::string(s.substr(0, i)));
    s.remove_prefix(i + 1);
    return v;
}

// A doubled quote stands for one: "a ""b""", gives a "b". The comma after the closing quote is
// required, even after the last item.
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

std::string renderDescriptionTable(const std::vector<std::vector<DrawItem>>& descriptions, int charWidth) {
    // Rows: each description split by y, in the order the y values occur.
    std::vector<std::vector<DrawItem>> rows;
    for (const auto& d : descriptions) {
        // One map per description, so equal y values in two descriptions stay separate rows; the
        // map hands them out by ascending y.
        std::map<int, std::vector<DrawItem>> byY;
        for (const DrawItem& it : d) byY[it.y].push_back(it);
        for (auto& [y, items] : byY) {
            std::stable_sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) { return a.x < b.x; });
            rows.push_back(std::move(items));
        }
    }
    std::set<int> xs;
    for (const auto& r : rows)
        for (const DrawItem& it : r) xs.insert(it.x);
    std::vector<int> columns(xs.begin(), xs.end());
    auto columnOf = [&](int x) {
        // Every x is in columns, so lower_bound finds its exact index.
        return static_cast<std::size_t>(std::lower_bound(columns.begin(), columns.end(), x) - columns.begin());
    };
    // Widths from every item that is not the last of its row.
    std::vector<std::size_t> width(columns.size(), 0);
    for (const auto& r : rows)
        for (std::size_t k = 0; k + 1 < r.size(); ++k)
            width[columnOf(r[k].x)] = std::max(width[columnOf(r[k].x)], r[k].text.size());

    // Measured from the smallest x; without a positive charWidth it gives 0 and widths alone set
    // the spacing.
    auto position = [&](std::size_t c) {
        int chars = charWidth > 0 ? (columns[c] - columns.front()) / charWidth : 0;
        return static_cast<std::size_t>(std::max(chars, 0));
    };
    std::vector<std::size_t> start(columns.size(), 0);
    // With x values 0 and 40, charWidth 8 and a first column 7 wide, the second starts at max(0 +
    // 7 + 2, 5) = 9.
    for (std::size_t c = 1; c < columns.size(); ++c) start[c] = std::max(start[c - 1] + width[c - 1] + 2, position(c));

    std::string out;
    for (const auto& r : rows) {
        std::string line;
        for (const DrawItem& it : r) {
            std::size_t at = start[columnOf(it.x)];
            // An item that ran past its column pushes the next one along by a space.
            if (!line.empty() && line.size() >= at) at = line.size() + 1;
            // Only ever pads: by now at is no smaller than the line's length, so no text is cut.
            line.resize(at, ' ');
            line += it.text;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

}  // namespace vxhost
