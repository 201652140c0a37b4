// What the device modules carry out: the select/execute and direct
// controls, the GIPAM-115N breaker, the DPR plain control, the DPR and WDC
// 3000 setting panels (a panel write is what the next panel read returns),
// the DPR panel-255 command and the WDC 3000 report 1Ah; and the dispatch of
// a module station's requests.
#include <algorithm>
#include <span>

#include "gmpc2_modules.h"

namespace vxsim::gmpc2 {

namespace {

constexpr int kPoints = 64;        // control points 0 .. 63
constexpr int kWdcOutputs = 8;     // WDC 3000 outputs 0 .. 7

enum class Refusal { Illegal, NotExecuted, Checksum };

bool isGimac(Kind kind) { return kind == Kind::Gimac4 || kind == Kind::Gimac2Plus; }

Bytes refuse(std::uint8_t st, const Station& s, Refusal why) {
    if (s.kind == Kind::Wdc3000)
        return nak(st, why == Refusal::Illegal ? 1 : why == Refusal::NotExecuted ? 2 : 3);
    switch (why) {
        case Refusal::Illegal: return errorReport(st, 3, 0x0002);
        case Refusal::NotExecuted: return errorReport(st, 3, isGimac(s.kind) ? 0x0010 : 0x0200);
        case Refusal::Checksum: break;
    }
    return errorReport(st, 4, 0x0000);
}

// The answer that echoes a command and its two data bytes.
Bytes echo(std::uint8_t st, std::uint8_t command, ByteView d) { return frame(st, withInner({command, d[0], d[1]})); }

void carryOut(Station& s, int point) {
    s.lastPoint = point;
    ++s.operations;
}

// ---- Controls -----------------------------------------------------------------

// 20h 00h a direct; 2Ah AAh a select, 2Ah 00h a execute; each answered with
// its own command.  The GIPAM-115FI selects only its points 1 and 2 and
// controls the others directly.
std::optional<Bytes> selectExecute(std::uint8_t st, Station& s, std::uint8_t command, ByteView d) {
    if (d.size() != 2) return std::nullopt;
    int a = d[1];
    bool fi = s.kind == Kind::Pam115FI;
    if (command == 0x20 && d[0] == 0x00) {
        if (a >= kPoints || (fi && a < 2)) return refuse(st, s, Refusal::Illegal);
        carryOut(s, a);
        return echo(st, command, d);
    }
    if (command == 0x2A && d[0] == 0xAA) {
        if (a >= kPoints || (fi && a != 1 && a != 2)) return refuse(st, s, Refusal::Illegal);
        s.selected = a;
        return echo(st, command, d);
    }
    if (command == 0x2A && d[0] == 0x00) {
        if (s.selected != a) return refuse(st, s, Refusal::NotExecuted);
        s.selected = -1;
        carryOut(s, a);
        return echo(st, command, d);
    }
    return std::nullopt;
}

// Breaker select 2Eh AAh Y Z (60h 96h close, 61h 69h open) and execute 2Dh
// 55h with the complements; 19h 02h / 03h commands (answered 09h); output
// 28h a 00h (answered A0h).
std::optional<Bytes> pam115N(std::uint8_t st, Station& s, std::uint8_t command, ByteView d) {
    if (command == 0x2E && d.size() == 3 && d[0] == 0xAA) {
        s.selected = d[1] == 0x60 && d[2] == 0x96 ? 0 : d[1] == 0x61 && d[2] == 0x69 ? 1 : -1;
        return s.selected < 0 ? nak(st, 3) : ack(st, command);
    }
    if (command == 0x2D && d.size() == 3 && d[0] == 0x55) {
        int open = d[1] == 0x9F && d[2] == 0x69 ? 0 : d[1] == 0x9E && d[2] == 0x96 ? 1 : -1;
        if (open < 0 || open != s.selected) return nak(st, 2);
        s.selected = -1;
        s.breakerClosed = open == 0;
        carryOut(s, open);
        return ack(st, command);
    }
    if (d.size() != 2) return std::nullopt;
    if (command == 0x19 && (d[0] == 0x02 || d[0] == 0x03) && d[1] == 0x00) {
        ++s.commands;
        return echo(st, 0x09, d);
    }
    if (command == 0x28 && d[1] == 0x00) {
        if (d[0] >= kPoints) return refuse(st, s, Refusal::Illegal);
        carryOut(s, d[0]);
        return ack(st, command);
    }
    return std::nullopt;
}

// Output 28h FFh/00h a switches output a on or off; 29h 00h 00h resets them all.
std::optional<Bytes> wdc3000(std::uint8_t st, Station& s, std::uint8_t command, ByteView d) {
    if (d.size() != 2) return std::nullopt;
    if (command == 0x28 && (d[0] == 0xFF || d[0] == 0x00)) {
        if (d[1] >= kWdcOutputs) return nak(st, 3);
        auto bit = static_cast<std::uint8_t>(1u << d[1]);
        s.outputs = static_cast<std::uint8_t>(d[0] ? s.outputs | bit : s.outputs & ~bit);
        carryOut(s, d[1]);
        return ack(st, command);
    }
    if (command == 0x29 && d[0] == 0x00 && d[1] == 0x00) {
        s.outputs = 0;
        ++s.commands;
        return ack(st, command);
    }
    return std::nullopt;
}

std::optional<Bytes> control(std::uint8_t st, Station& s, std::uint8_t command, ByteView d) {
    switch (s.kind) {
        case Kind::Gimac4:
        case Kind::Gimac2Plus:
        case Kind::Pam115FI:
        case Kind::Pam2200F:
        case Kind::Pam2200T: return selectExecute(st, s, command, d);
        case Kind::Pam115N: return pam115N(st, s, command, d);
        case Kind::Wdc3000: return wdc3000(st, s, command, d);
        default: return std::nullopt;
    }
}

// ---- Setting panels -----------------------------------------------------------

struct PanelRow {
    int lo, hi;
    std::string_view layout;  // the items, in render's letters
};

// DPR panels: the read answers 1Dh, p, a spare 00h, the items (panel 5 one
// spare byte after them); items from byte 7.
constexpr PanelRow kDprPanels[] = {
    {0, 1, "bbwwbbb"}, {2, 2, "wwbb"}, {3, 4, "bwwwwb"}, {5, 5, "bwwbbb"},
};
// WDC 3000 panels: the read answers 1Dh, p, the items; items from byte 6.
constexpr PanelRow kWdcPanels[] = {
    {0, 7, "fff"}, {8, 8, "dwbbbb"}, {9, 9, "bbwww"}, {16, 17, "bbbbbbbbbbbb"}, {18, 18, "bbbbbbbb"},
};

std::span<const PanelRow> panelsOf(Kind kind) {
    if (kind == Kind::Dpr) return kDprPanels;
    if (kind == Kind::Wdc3000) return kWdcPanels;
    return {};
}

// The DPR's fixed panel-255 command after 2Ch.
constexpr std::uint8_t kDprFixed[] = {0x1A, 0x02, 0x10, 0x04};

std::optional<Bytes> panel(std::uint8_t st, Station& s, std::uint8_t command, ByteView d) {
    bool dpr = s.kind == Kind::Dpr;
    if (!dpr && s.kind != Kind::Wdc3000) return std::nullopt;
    if (command == 0x1D && d.size() == (dpr ? 1u : 2u) && (dpr || d[1] == 0)) {
        Bytes b {command, d[0]};
        if (dpr) b.push_back(0);
        auto it = s.panels.find(d[0]);
        if (it != s.panels.end()) {  // a panel the device has not: no items
            b.insert(b.end(), it->second.begin(), it->second.end());
            if (dpr && d[0] == 5) b.push_back(0);
        }
        return frame(st, withInner(b));
    }
    if (command == 0x2D && !d.empty()) {
        auto it = s.panels.find(d[0]);
        if (it == s.panels.end() || it->second.size() != d.size() - 1) return nak(st, 3);
        it->second.assign(d.begin() + 1, d.end());
        return ack(st, command);
    }
    if (dpr && command == 0x2C) {
        if (!std::equal(d.begin(), d.end(), std::begin(kDprFixed), std::end(kDprFixed))) return nak(st, 3);
        ++s.commands;
        return ack(st, command);
    }
    if (s.kind == Kind::Wdc3000 && command == 0x1A && d.size() == 6) {
        // The report of the five parameters (a word and four bytes), echoed
        // before its two values.
        unsigned number = d[0] << 8 | d[1];
        Bytes b {command, d[0], d[1], d[2], d[3], d[4], d[5]};
        putFloat(b, 1000.0f + static_cast<float>(number));
        putFloat(b, 10.5f * static_cast<float>(d[2]));
        return frame(st, withInner(b));
    }
    return std::nullopt;
}

}  // namespace

void initModule(std::uint8_t number, Station& s) {
    for (const PanelRow& row : panelsOf(s.kind))
        for (int p = row.lo; p <= row.hi; ++p) {
            Bytes items;
            module::Source src;
            src.station = number;
            src.group = static_cast<unsigned>(p);
            module::render(items, row.layout, src);
            s.panels[p] = items;
        }
}

std::optional<Bytes> moduleAnswer(std::uint8_t st, Station& s, ByteView q) {
    if (s.report) return errorReport(st, s.report->id, s.report->code);
    std::size_t len = q[3];  // command .. last data byte
    if (len == 0) return refuse(st, s, Refusal::Illegal);
    std::uint8_t command = q[4];
    ByteView body = q.subspan(4, len);
    if (s.kind == Kind::Dpr && command == 0x20 && len == 2) {  // plain control, no answer
        carryOut(s, body[1]);
        return std::nullopt;
    }
    ByteView params;
    if (!(s.kind == Kind::Dpr && len == 1)) {  // all but the DPR's parameterless reads carry an inner sum
        if (len < 2) return refuse(st, s, Refusal::Illegal);
        if (sum8(body.first(len - 1)) != body[len - 1]) return refuse(st, s, Refusal::Checksum);
        params = body.subspan(1, len - 2);
    }
    if (auto a = control(st, s, command, params)) return a;
    if (auto a = panel(st, s, command, params)) return a;
    if (auto a = module::read(st, s, command, params)) return a;
    return refuse(st, s, Refusal::Illegal);
}

}  // namespace vxsim::gmpc2
