#include "describe.h"

#include <algorithm>
#include <cctype>
#include <map>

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

}  // namespace vxhost
