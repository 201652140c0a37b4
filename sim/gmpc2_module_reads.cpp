// The reads of the device modules: one table of rows per kind, picked by the
// read address r and the request's two parameter bytes (first match), each
// row the layout of the device's answer after its command byte.  The
// answers carry as many values as a device of the kind sends; every length
// fits the layout the device documents for that read.
#include <span>

#include "gmpc2_modules.h"

namespace vxsim::gmpc2::module {

namespace {

// In milliseconds this is 52,840,490. It is a fixed value that does not move with step, so time
// fields stay the same while the other values change.
constexpr std::uint32_t kTimeOfDayMs = ((14u * 60 + 40) * 60 + 40) * 1000 + 490;  // 14:40:40.490
constexpr std::uint32_t kTimeField = 3;

// An inclusive range of byte values. The default covers 0 to 255, so a column left at any never
// rules a row out.
struct Pick {
    int lo = 0, hi = 255;
    constexpr bool holds(int v) const { return v >= lo && v <= hi; }
};
constexpr Pick any {};
constexpr Pick is(int v) { return {v, v}; }
constexpr Pick span(int lo, int hi) { return {lo, hi}; }

// A row applies only when all three columns hold. Because the search stops at the first such row,
// a narrow row must stand above the wider one for the same read address; below it, it would never
// be reached.
struct ReadRow {
    Pick r, a, b;  // read address; the parameter bytes as the device reads them
    std::string_view layout;
};

// Parameter pairs without a row of their own fall to the last row of their read address: r = 13
// with parameters 4 and 3 passes the rows for 0 to 1 and for 2, and gets four words.
constexpr ReadRow kGimac4[] = {
    {is(0), any, any, "pqSSSSbbbb"},
    {span(1, 5), any, any, "pqffff"},
    {is(7), any, any, "pqffff"},
    {is(9), any, any, "pqffff"},
    {is(6), is(3), any, "pqfcccc"},
    {is(6), any, any, "pqffff"},
    {is(8), is(8), any, "pqdddd"},
    {is(8), is(9), any, "pqwwww"},
    {is(8), any, any, "pqffff"},
    {is(10), is(0), any, "pqffff"},
    {is(10), is(1), any, "pqccff"},
    {is(10), any, any, "pqfcccc"},
    {span(11, 12), any, any, "pqbbbbbbbb"},
    {span(14, 15), any, any, "pqbbbbbbbb"},
    {is(13), is(0), any, "pqbbbbbbbb"},
    {is(13), is(1), any, "pqffw"},
    {is(13), is(2), is(0), "pqbbbbf"},
    {is(13), is(2), any, "pqbbfbbf"},
    {is(13), is(3), is(0), "pqwwww"},
    {is(13), is(3), is(1), "pqffff"},
    {is(13), is(3), is(2), "pqbbbbbbbb"},
    {is(13), is(4), span(0, 1), "pqbbbbbbbb"},
    {is(13), is(4), is(2), "pqffff"},
    {is(13), any, any, "pqwwww"},
};

// For r = 11 only the pair 2, 0 gives the six packed-decimal bytes; 2 with any other second byte
// gives four 32-bit values. A C item takes two bytes, so pqCCCC is ten bytes long.
constexpr ReadRow kGimac2Plus[] = {
    {is(0), any, any, "pqSSSSbbbb"},
    {span(1, 5), any, any, "pqffff"},
    {span(7, 9), any, any, "pqffff"},
    {is(6), is(3), any, "pqfcccc"},
    {is(6), any, any, "pqffff"},
    {is(10), span(2, 3), any, "pqfcccc"},
    {is(10), any, any, "pqffff"},
    {is(11), is(2), is(0), "pqcccccc"},
    {is(11), any, any, "pqdddd"},
    {is(12), any, any, "pqbbbbbbbb"},
    {span(14, 15), any, any, "pqbbbbbbbb"},
    {is(13), is(0), any, "pqbbw"},
    {is(13), is(1), any, "pqffff"},
    {is(13), is(4), any, "pqw"},
    {is(13), any, any, "pqCCCC"},
};

// Parameter a is e = the low five bits of the parameter; r = 13 is the
// setting panel read (gmpc2_module_writes.cpp).
constexpr ReadRow kDpr[] = {
    {is(0), any, any, "SSSSbbbb"},
    {is(1), any, any, "fff"},
    {span(5, 6), any, any, "fff"},
    {span(2, 4), any, any, "pbbbbbb"},
    {span(7, 8), any, any, "pbbbbbb"},
    {span(11, 12), any, any, "pbbbbbb"},
    {is(9), any, any, "pxtbb"},
    {is(10), any, any, "pbbbb"},
    {is(14), any, any, "pxffff"},
    {is(15), is(0), any, "pbwwwww"},
    {is(15), span(1, 2), any, "pxs"},
    {is(15), any, any, "pbbbbbb"},
};

// r = 12 and 15 are reached through commands 33h and 31h, see readAddress. For r = 15 the second
// parameter alone decides the layout, whereas r = 14 goes by the first, with four bytes for 0 and
// for 8 upwards.
constexpr ReadRow kPam115FI[] = {
    {is(0), any, any, "pqSSSSbbbb"},
    {span(1, 7), any, any, "pqffff"},
    {is(8), any, any, "pqwd"},
    {span(9, 11), any, any, "pqbbbbbbbb"},
    {is(12), any, any, "pqwwt"},
    {is(13), any, any, "pqbbwbdb"},
    {is(14), is(1), any, "pqbwwwbbb"},
    {is(14), is(2), any, "pqbwbbwbwbb"},
    {is(14), is(3), any, "pqbbbwwb"},
    {is(14), is(5), any, "pqbbbwwb"},
    {is(14), is(4), any, "pqbbbbwwb"},
    {is(14), is(6), any, "pqbbbwwwb"},
    {is(14), is(7), any, "pqbwwwwb"},
    {is(14), any, any, "pqbbbb"},
    {is(15), any, is(0), "pqwwt"},
    {is(15), any, any, "pqffff"},
};

// r = 9 with parameter 2 or 3 is a command, not a read (gmpc2_module_writes.cpp).
constexpr ReadRow kPam115N[] = {
    {is(0), any, any, "pSSSSbbbb"},
    {span(1, 7), any, any, "ffff"},
    {is(9), any, any, "pqTbbbb"},
    {is(8), any, any, "bbbbbbbb"},
    {span(10, 15), any, any, "bbbbbbbb"},
};

// With r = 13 and first parameter 0, the second parameter picks words (0), floats (1 to 4) or two
// floats and a word (5 to 6). From 7 on, the request drops to the mixed r = 13 row that also
// serves every nonzero first parameter.
constexpr ReadRow kPam2200F[] = {
    {is(0), any, any, "pqSSSSbbbb"},
    {span(1, 2), any, any, "pqffff"},
    {span(4, 7), any, any, "pqffff"},
    {is(3), is(0), is(0), "pqffff"},
    {is(3), any, any, "pqwwww"},
    {is(8), is(3), any, "pqffff"},
    {is(8), is(5), any, "pqffff"},
    {is(8), is(9), any, "pqdw"},
    {is(8), any, any, "pqwwww"},
    {span(9, 10), any, any, "pqbbbbbbbb"},
    {is(12), any, any, "pqbbbbbbbb"},
    {is(15), any, any, "pqbbbbbbbb"},
    {is(11), is(0), any, "pqffd"},
    {is(11), span(1, 3), any, "pqffff"},
    {is(11), span(4, 5), any, "pqwwww"},
    {is(11), is(6), any, "pqwbbww"},
    {is(11), any, any, "pqwwww"},
    {is(13), is(0), is(0), "pqwwww"},
    {is(13), is(0), span(1, 4), "pqffff"},
    {is(13), is(0), span(5, 6), "pqffw"},
    {is(13), any, any, "pqbwwbw"},
    {is(14), any, any, "pqwwww"},
};

// Unlike the table above, r = 13 with first parameter 0 gives floats for every nonzero second
// parameter, and r = 11 with first parameter 0 gives its 32-bit item only when the second is 1.
constexpr ReadRow kPam2200T[] = {
    {is(0), any, any, "pqSSSSbbbb"},
    {is(1), any, any, "pqffff"},
    {is(6), any, any, "pqffff"},
    {span(2, 5), any, any, "pqbbbbbbbb"},
    {is(7), any, any, "pqbbbbbbbb"},
    {is(8), is(9), is(0), "pqwd"},
    {is(8), any, any, "pqwwww"},
    {span(9, 10), any, any, "pqbbbbbbbb"},
    {is(12), any, any, "pqbbbbbbbb"},
    {is(15), any, any, "pqbbbbbbbb"},
    {is(11), is(0), is(1), "pqffd"},
    {is(11), is(0), any, "pqffff"},
    {is(11), is(1), any, "pqwwww"},
    {is(11), span(2, 3), any, "pqffff"},
    {is(11), span(4, 5), any, "pqwwww"},
    {is(11), is(6), any, "pqwbbww"},
    {is(11), is(7), any, "pqffff"},
    {is(11), any, any, "pqwwww"},
    {is(13), is(0), is(0), "pqwwww"},
    {is(13), is(0), any, "pqffff"},
    {is(13), any, any, "pqbwwbbb"},
    {is(14), any, any, "pqwwww"},
};

// r = 13 is the setting panel read (gmpc2_module_writes.cpp).
constexpr ReadRow kWdc3000[] = {
    {is(0), any, any, "SSSSbbbb"},
    {span(3, 8), any, any, "bbbbbbbb"},
    {is(1), any, any, "ffff"},
    {is(2), any, any, "wwbbbb"},
    {span(9, 12), any, any, "pqbbbbbbbb"},
    {is(15), any, any, "pqbbbbbbbb"},
    {is(14), is(0), any, "pb"},
    {is(14), is(1), any, "pbwbbbb"},
    {is(14), any, any, "pbbbb"},
};

std::span<const ReadRow> rowsOf(Kind kind) {
    switch (kind) {
        case Kind::Gimac4: return kGimac4;
        case Kind::Gimac2Plus: return kGimac2Plus;
        case Kind::Dpr: return kDpr;
        case Kind::Pam115FI: return kPam115FI;
        case Kind::Pam115N: return kPam115N;
        case Kind::Pam2200F: return kPam2200F;
        case Kind::Pam2200T: return kPam2200T;
        case Kind::Wdc3000: return kWdc3000;
        // An empty span leaves read without a row to match, so a kind with no table here gets no
        // read answer.
        default: return {};
    }
}

// The read address a command asks for, or -1.  The GIPAM-115FI asks for
// r = 12 and 15 with 33h and 31h (1Ch and 1Fh are none of its reads).
int readAddress(Kind kind, std::uint8_t command) {
    if (kind == Kind::Pam115FI) {
        if (command == 0x33) return 12;
        if (command == 0x31) return 15;
        // This has to come before the general test below, which would turn 1Ch into 12 and 1Fh
        // into 15.
        if (command == 0x1C || command == 0x1F) return -1;
    }
    // The low half of a 1xh command is the read address: 1Dh gives 13, while 2Ah gives -1.
    return (command & 0xF0) == 0x10 ? command & 0x0F : -1;
}

// Parameter bytes of a read: two, but the DPR's none (r = 0, 1, 5, 6) or one.
std::size_t paramCount(Kind kind, int r) {
    if (kind != Kind::Dpr) return 2;
    return r == 0 || r == 1 || r == 5 || r == 6 ? 0 : 1;
}

// Packs the last two decimal digits, tens in the high half: 47 becomes 47h. Hundreds are dropped,
// so 347 gives 47h as well.
std::uint8_t bcd(unsigned v) { return static_cast<std::uint8_t>((v / 10 % 10) << 4 | v % 10); }

// Only the row for e = 1 to 2 has a text item, so the second text is sent for e = 2 alone; for
// other values it is set but not rendered.
std::string_view dprText(unsigned e) { return e == 1 ? "DPR V2.10" : "S/N 004217"; }

}  // namespace

// These four bytes let a master see the effect of its controls in the r = 0 read. The third
// depends on the kind: 1 closed or 2 open for the GIPAM-115N breaker, the output bits for the WDC
// 3000, and 0 for the rest.
std::array<std::uint8_t, 4> status(const Station& s) {
    std::uint8_t own = 0;
    if (s.kind == Kind::Pam115N) own = s.breakerClosed ? 1 : 2;
    if (s.kind == Kind::Wdc3000) own = s.outputs;
    // The first byte is FFh until a control has been carried out. The counters are single bytes
    // and go from 255 back to 0.
    return {static_cast<std::uint8_t>(s.lastPoint < 0 ? 0xFF : s.lastPoint), s.operations, own, s.commands};
}

// Appends one item per layout letter; initModule uses it too, to fill the setting panels. Cases
// that end in break produce a value and advance k, those that end in continue do not. In "pqfcccc"
// the float therefore has index 0 and the packed-decimal bytes 1 to 4.
void render(Bytes& out, std::string_view layout, const Source& src) {
    unsigned k = 0;       // field index
    std::size_t st = 0;   // next status byte
    unsigned g = src.group;
    for (char c : layout) {
        switch (c) {
            case 'p': out.push_back(src.p); continue;
            case 'q': out.push_back(src.q); continue;
            case 'x': out.push_back(0); continue;
            case 'S': out.push_back(src.status[st++ % src.status.size()]); continue;
            case 's':
                for (char t : src.text) out.push_back(static_cast<std::uint8_t>(t));
                out.push_back(0);
                continue;
            // The station number is not part of this value, so byte items are alike on every
            // station at the same step. The cast keeps the low eight bits: r = 15, k = 7, step =
            // 100 gives 257, sent as 1.
            case 'b': out.push_back(static_cast<std::uint8_t>(10 * g + k + src.step)); break;
            // For r = 8, k = 2, station 5 and step 1 this is 800 + 20 + 5 + 1 = 826.
            case 'w': put16(out, (100 * g + 10 * k + src.station + src.step) & 0xFFFF); break;
            case 'd': put32(out, 100000 * g + 1000 * k + src.station + src.step); break;
            case 'f': putFloat(out, measure(src.station, g, k, src.step)); break;
            // The remainder keeps the value within two digits: r = 6, k = 1, station 5, step 0
            // gives 42 + 11 + 5 = 58, sent as 58h.
            case 'c': out.push_back(bcd((7 * g + 11 * k + src.station + src.step) % 100)); break;
            // Four digits in two bytes, high pair first: r = 13, k = 2, station 5, step 0 gives
            // 1327, sent as 13h 27h.
            case 'C': {
                unsigned v = (100 * g + 11 * k + src.station + src.step) % 10000;
                out.push_back(bcd(v / 100));
                out.push_back(bcd(v % 100));
                break;
            }
            // A day has 86,400,000 ms, less than 2^27, so the time never reaches into the bits of
            // the field value above it.
            case 't': put32(out, kTimeField << 27 | kTimeOfDayMs); break;
            case 'T': put32(out, kTimeOfDayMs); break;
            default: continue;
        }
        ++k;
    }
}

// Runs last in moduleAnswer, after control and panel have passed on the request. A GIPAM-115N 19h
// 02h 00h is therefore taken as a command, while 19h 02h 01h arrives here and is answered as r =
// 9. The parameters come without command and inner sum, and an empty result makes moduleAnswer
// refuse the request.
std::optional<Bytes> read(std::uint8_t st, const Station& s, std::uint8_t command, ByteView params) {
    int r = readAddress(s.kind, command);
    // The address is tested first, so paramCount is only asked about a valid r. A wrong number of
    // parameters is not padded or cut; the read is turned down.
    if (r < 0 || params.size() != paramCount(s.kind, r)) return std::nullopt;
    Source src;
    src.station = st;
    src.step = s.step;
    src.group = static_cast<unsigned>(r);
    // DPR reads have one parameter or none, so the missing bytes count as 0 and q is 0 for each of
    // them.
    src.p = params.size() > 0 ? params[0] : 0;
    src.q = params.size() > 1 ? params[1] : 0;
    src.status = status(s);
    // Only the row choice uses the masked value. The p item still echoes the byte as received: 21h
    // picks the row for 1 and is sent back as 21h.
    int a = s.kind == Kind::Dpr ? src.p & 0x1F : src.p;
    if (s.kind == Kind::Dpr && r == 15) src.text = dprText(static_cast<unsigned>(a));
    for (const ReadRow& row : rowsOf(s.kind)) {
        if (!row.r.holds(r) || !row.a.holds(a) || !row.b.holds(src.q)) continue;
        // The answer carries the command as received, not one rebuilt from r, so a GIPAM-115FI
        // request 33h is answered with 33h.
        Bytes body {command};
        render(body, row.layout, src);
        return frame(st, withInner(body));
    }
    // Reached when the table has no row for the address, such as r = 13 of the DPR or WDC 3000
    // when panel did not accept the request.
    return std::nullopt;
}

}  // namespace vxsim::gmpc2::module
