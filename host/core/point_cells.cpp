#include "point_cells.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "vx_protocol.h"

namespace vxhost {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The plug-ins compare a kind text with strncasecmp over n characters: a
// text shorter than the name matches only where both end together.
bool kindMatches(std::string_view text, std::string_view name, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        char a = i < text.size() ? lower(text[i]) : '\0';
        char b = i < name.size() ? lower(name[i]) : '\0';
        if (a != b) return false;
        if (a == '\0') return true;
    }
    return true;
}

bool sameKind(std::string_view text, std::string_view name) {
    return text.size() == name.size() && kindMatches(text, name, name.size());
}

// What one scan method stores: how many values from B, in which buffers.
struct Stores {
    bool numberBuffers = false;  // WORD, DWORD and FLOAT at once; else the value type's buffer
    int count = 0;
    bool wrap = false;  // addresses wrap at 65536
    bool text = false;  // and one text in STRING at B
    bool reply = false; // count is N: only the reply says how many values come
};

// The most values one reply of jc2302 or gmpc2 can bring: its length field
// is one byte.
constexpr int kMostReplyValues = 255;

// The first comma field of sScanProtocolOption read as 1 (the mode switch of
// satec and jc2302), as the plug-ins read it: a decimal 16-bit number.
bool optionIsOne(const PortConfig& port) {
    bool one = false;
    for (const auto& [key, value] : port.members)
        if (key == VX_KEY_SCAN_PROTOCOL_OPTION) {
            std::string first = value.substr(0, value.find(','));
            one = !first.empty() && (std::strtol(first.c_str(), nullptr, 10) & 0xFFFF) == 1;
        }
    return one;
}

// Fields 11 and 12 (extra 2, extra 3) of the record, checked when it was read.
std::array<unsigned long, 2> extras(const ScanMethodConfig& m) {
    std::array<unsigned long, 2> out {};
    std::string_view rest = m.record;
    for (int field = 0; field < 12; ++field) {
        auto comma = rest.find(',');
        std::string_view f = rest.substr(0, comma);
        if (field >= 10) out[static_cast<std::size_t>(field - 10)] = std::strtoul(std::string(f).c_str(), nullptr, 10);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

int atMost(int n, int most) { return std::min(n, most); }

// satec: the kinds in the order they are tested, the characters compared,
// the block limit (0: none) and what an ASCII reply stores: `ascii` values,
// or (asciiUpTo) at most that many of N (0: N).
struct SatecRow {
    std::string_view kind;
    std::size_t compared;
    int limit;
    int ascii;
    bool asciiUpTo;
};
constexpr std::array kSatecKinds {
    SatecRow {"DATA", 4, 53, 47, false},      SatecRow {"SETUP", 5, 15, 1, false},
    SatecRow {"STATUS", 6, 8, 1, false},      SatecRow {"VER", 3, 3, 1, false},
    SatecRow {"DIRECT", 6, 0, 30, true},      SatecRow {"AO", 2, 48, 4, false},
    SatecRow {"ACH", 3, 42, 4, false},        SatecRow {"DI", 2, 4, 2, false},
    SatecRow {"PULSE", 5, 4, 3, false},       SatecRow {"RTC", 3, 7, 7, false},
    SatecRow {"VARIABLE", 7, 0, 61, true},    SatecRow {"RELAY", 2, 2, 0, true},
    SatecRow {"DEFINE", 6, 120, 30, true},    SatecRow {"MAP", 3, 120, 61, true},
    SatecRow {"ALARM", 6, 128, 30, true},     SatecRow {"COMM", 4, 5, 0, true},
    SatecRow {"OPTION", 6, 2, 0, true},       SatecRow {"ESR", 3, 24, 0, true},
    SatecRow {"ASR", 3, 2, 0, true},
};
constexpr int kSatecModbusMost = 125;

Stores satecStores(const PortConfig& port, const ScanMethodConfig& m) {
    const SatecRow* row = &kSatecKinds.front();  // a text that matches nothing reads DATA
    for (const SatecRow& r : kSatecKinds)
        if (kindMatches(m.dataType, r.kind, r.compared)) {
            row = &r;
            break;
        }
    long long n = m.readSize;
    if (row->limit && static_cast<long long>(m.readAddress) + n > row->limit)
        n = std::max(0LL, row->limit - static_cast<long long>(m.readAddress));
    int size = static_cast<int>(n);
    if (optionIsOne(port)) return Stores {false, atMost(size, kSatecModbusMost), false, false};
    int count = row->asciiUpTo ? (row->ascii ? atMost(size, row->ascii) : size) : row->ascii;
    return Stores {true, count, false, false};
}

// mag910: one value, or the fields of the kinds below; "IT..." is IT.
struct Mag910Row {
    std::string_view kind;
    int values;
};
constexpr std::array kMag910Kinds {Mag910Row {"FTM", 3}, Mag910Row {"FDT", 3}, Mag910Row {"RMX", 6},
                                   Mag910Row {"RMN", 6}, Mag910Row {"ISR", 10}};

Stores mag910Stores(const ScanMethodConfig& m) {
    const std::string& kind = m.dataType;
    int count = 1;  // every kind not in the table, IT among them
    const bool it = kind.size() >= 2 && lower(kind[0]) == 'i' && lower(kind[1]) == 't';  // tested before ISR
    if (!it && kind.size() >= 3)
        for (const Mag910Row& r : kMag910Kinds)
            if (kindMatches(std::string_view(kind).substr(0, 3), r.kind, 3)) {
                count = r.values;
                break;
            }
    return Stores {true, count, true, true};
}

// jc2302: the kinds in the order they are tested and the values one reply
// holds in normal and in extended mode (0: as many as the reply brings).
struct Jc2302Row {
    std::string_view kind;
    std::size_t compared;
    int normal;
    int extended;
};
constexpr std::array kJc2302Kinds {
    Jc2302Row {"RELAY", 5, 26, 52},  Jc2302Row {"DIM", 3, 64, 64},   Jc2302Row {"GROUP", 5, 26, 0},
    Jc2302Row {"PATTERN", 7, 26, 0}, Jc2302Row {"SCENE", 5, 26, 0},  Jc2302Row {"EVENT", 5, 26, 0},
    Jc2302Row {"POWER", 5, 0, 0},    Jc2302Row {"SMART", 5, 26, 0},  Jc2302Row {"VOLT", 4, 0, 0},
    Jc2302Row {"CURR", 4, 0, 0},     Jc2302Row {"ENERGY", 6, 0, 0},  Jc2302Row {"PHOTO", 5, 0, 0},
    Jc2302Row {"WATT", 4, 0, 0},     Jc2302Row {"MOTION", 6, 64, 64},
};

Stores jc2302Stores(const PortConfig& port, const ScanMethodConfig& m) {
    const Jc2302Row* row = &kJc2302Kinds.front();  // a text that matches nothing reads RELAY
    for (const Jc2302Row& r : kJc2302Kinds)
        if (kindMatches(m.dataType, r.kind, r.compared)) {
            row = &r;
            break;
        }
    int reply = optionIsOne(port) ? row->extended : row->normal;
    return Stores {false, std::max(static_cast<int>(m.readSize), reply), true, false, true};
}

// gmpc2: the kinds read by the device modules, which fill WORD, DWORD and
// FLOAT at once whatever the value type.
constexpr std::array<std::string_view, 8> kGmpc2Modules {"WDC3000", "PAM2200F", "PAM2200T", "GIMAC4",
                                                         "PAM115N", "PAM115FI", "DPR",      "GIMAC2P"};

int gipamValues(unsigned long r, int n) {
    switch (r) {
        case 0: return atMost(n, 14);
        case 20: return 8;
        case 21: return 9;
        case 22: return 6;
        case 23: return 8;
        default: return atMost(n, 3);
    }
}

int gimac3Values(unsigned long r, int n) {
    if (r >= 1 && r <= 8) return atMost(n, 3);
    if (r == 13 || r == 14) return 10;  // setting page 1 (ten), page 2 (four)
    return 13;                           // five words or thirteen bytes, by the reply
}

// -1: as many as the reply brings.
int imc2Values(unsigned long r, unsigned long e2) {
    switch (r) {
        case 0: return 6;
        case 1: return 3;
        case 13: return e2 == 0 ? 12 : e2 == 1 ? 11 : e2 == 2 ? 3 : 0;
        case 14: return e2 == 0 ? 3 : e2 == 1 ? 4 : 0;
        default: return -1;
    }
}

// PAM2000: the layouts of a fixed number of values, by r & 0Fh and the
// extras (-1: any); every other layout stores what the reply brings.
struct Pam2000Row {
    unsigned n;
    long e2;
    long e3;
    int values;
};
constexpr std::array kPam2000Layouts {
    Pam2000Row {8, 9, -1, 4},   Pam2000Row {8, 10, -1, 5},  Pam2000Row {8, 11, -1, 5},  Pam2000Row {8, 12, -1, 5},
    Pam2000Row {10, -1, -1, 7}, Pam2000Row {11, 0, 1, 3},   Pam2000Row {13, 0, 0, 6},   Pam2000Row {13, 0, 1, 4},
    Pam2000Row {13, 13, 0, 10}, Pam2000Row {13, 15, 0, 4},  Pam2000Row {13, 15, 1, 3},  Pam2000Row {13, 15, 2, 4},
    Pam2000Row {13, 16, 0, 3},  Pam2000Row {14, 1, 0, 4},   Pam2000Row {14, 2, 0, 4},   Pam2000Row {14, 6, 0, 4},
    Pam2000Row {14, 2, 4, 4},   Pam2000Row {14, 1, 1, 4},   Pam2000Row {14, 2, 1, 4},   Pam2000Row {14, 8, 0, 4},
    Pam2000Row {14, 2, 5, 4},   Pam2000Row {14, 5, 1, 3},   Pam2000Row {14, 7, 0, 5},   Pam2000Row {14, 9, 0, 5},
    Pam2000Row {14, 10, 0, 4},  Pam2000Row {14, 10, 1, 4},  Pam2000Row {14, 12, 1, 3},  Pam2000Row {14, 14, 0, 3},
    Pam2000Row {14, 14, 2, 4},
};

int pam2000Values(unsigned long r, unsigned long e2, unsigned long e3) {
    for (const Pam2000Row& row : kPam2000Layouts)
        if (row.n == (r & 0x0F) && (row.e2 < 0 || static_cast<unsigned long>(row.e2) == e2) &&
            (row.e3 < 0 || static_cast<unsigned long>(row.e3) == e3))
            return row.values;
    return -1;
}

Stores gmpc2Stores(const ScanMethodConfig& m) {
    const int n = static_cast<int>(m.readSize);
    const unsigned long r = m.readAddress;
    auto [e2, e3] = extras(m);
    const std::string& kind = m.dataType;
    // A count of -1: as many as the reply brings.
    auto fromReply = [n](bool numberBuffers, int values, bool text = false) {
        return values < 0 ? Stores {numberBuffers, n, true, text, true} : Stores {numberBuffers, values, true, text, false};
    };
    if (sameKind(kind, "PAM2000")) return fromReply(true, pam2000Values(r, e2, e3));
    for (std::string_view module : kGmpc2Modules)
        if (sameKind(kind, module)) return fromReply(true, -1, module == "DPR" && (r & 0x0F) == 15 && (e2 == 1 || e2 == 2));
    if (sameKind(kind, "uRTU")) return Stores {false, r == 0 ? 5 : 4, true, false};
    if (sameKind(kind, "uRTU2")) return Stores {false, r == 0 ? 6 : 5, true, false};
    if (sameKind(kind, "GIMAC3")) return Stores {false, gimac3Values(r, n), true, false};
    if (sameKind(kind, "IMC2")) return fromReply(false, imc2Values(r, e2));
    return Stores {false, gipamValues(r, n), true, false};  // GIPAM, and every text that names no kind
}

void add(std::vector<CellRange>& out, const PortConfig& port, ValueKind kind, int first, int count, bool wrap) {
    constexpr int kAddresses = 65536;
    count = std::min(count, kAddresses);
    if (count <= 0) return;
    const int size = port.bufferSizes[kind];
    auto put = [&](int from, int n) {
        n = std::min(n, size - from);
        if (n > 0) out.push_back(CellRange {kind, from, n});
    };
    if (first + count <= kAddresses) {
        put(first, count);
    } else {
        put(first, kAddresses - first);
        if (wrap) put(0, first + count - kAddresses);
    }
}

}  // namespace

std::string pluginName(std::string_view key) {
    std::string_view name = key.substr(key.find_last_of('/') == std::string_view::npos ? 0 : key.find_last_of('/') + 1);
    if (name.ends_with(".so")) name.remove_suffix(3);
    if (name.ends_with("_driver")) name.remove_suffix(7);
    return std::string(name);
}

std::vector<CellRange> storedCells(const PortConfig& port, const ScanMethodConfig& m, CellReach reach) {
    const std::string plugin = pluginName(port.plugin);
    Stores s {false, static_cast<int>(m.readSize), false, false};
    if (plugin == "satec") s = satecStores(port, m);
    else if (plugin == "mag910") s = mag910Stores(m);
    else if (plugin == "jc2302") s = jc2302Stores(port, m);
    else if (plugin == "gmpc2") s = gmpc2Stores(m);
    if (s.reply && reach == CellReach::Possible) s.count = std::max(s.count, kMostReplyValues);
    std::vector<CellRange> out;
    const int b = static_cast<int>(m.bufAddress);
    if (s.numberBuffers)
        for (ValueKind kind : {ValueKind::Word, ValueKind::Dword, ValueKind::Float}) add(out, port, kind, b, s.count, s.wrap);
    else
        add(out, port, valueTypeBuffer(m.valueType), b, s.count, s.wrap);
    if (s.text) add(out, port, ValueKind::String, b, 1, false);
    return out;
}

std::string cellRangeText(const CellRange& range) {
    std::string text = std::string(valueKindName(range.kind)) + "[" + std::to_string(range.first);
    if (range.count > 1) text += ".." + std::to_string(range.first + range.count - 1);
    return text + "]";
}

}  // namespace vxhost
