/*
 * Plays a master with several stations behind it. scan() cuts checked frames out of the incoming
 * bytes, answer() looks up the station and hands the frame to the handler for its kind, and the
 * handler reads the command and builds a body that frame() wraps. Writes and selects change the
 * Station held in the map, so later requests see them; an empty optional means the station stays
 * silent. corrupt(), seal() and foreign() rework a finished answer by fixed byte positions and so
 * depend on the layout frame() gives.
 */
#include <charconv>
#include "gmpc2_master.h"
#include "gmpc2_modules.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace vxsim::gmpc2 {

namespace {

// The values depend on station, group and index: station 4 and group 1 give 211, 212 and 213 at
// step 0.
void putFloats(Bytes& b, std::uint8_t station, unsigned group, unsigned count, unsigned step) {
    for (unsigned i = 0; i < count; ++i) putFloat(b, measure(station, group, i, step));
}

void append(Bytes& b, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t x : bytes) b.push_back(x);
}
template <typename Range>
void appendRange(Bytes& b, const Range& bytes) {
    for (std::uint8_t x : bytes) b.push_back(x);
}

// Counts up from first + step and wraps past 255: first 250 and count 8 end in 0 and 1 at step 0.
void putBytes(Bytes& b, unsigned first, unsigned count, unsigned step) {
    for (unsigned i = 0; i < count; ++i) b.push_back(static_cast<std::uint8_t>(first + i + step));
}

void putWords(Bytes& b, unsigned first, unsigned count, unsigned step) {
    for (unsigned i = 0; i < count; ++i) put16(b, (first + 100 * i + step) & 0xFFFF);
}

const std::pair<std::string_view, Kind> kKindNames[] = {
    {"GIPAM", Kind::Gipam}, {"uRTU", Kind::Urtu},   {"uRTU2", Kind::Urtu2},
    {"GIMAC3", Kind::Gimac3}, {"IMC2", Kind::Imc2}, {"PAM2000", Kind::Pam2000},
    {"GIMAC4", Kind::Gimac4}, {"GIMAC2P", Kind::Gimac2Plus}, {"DPR", Kind::Dpr},
    {"PAM115FI", Kind::Pam115FI}, {"PAM115N", Kind::Pam115N}, {"PAM2200F", Kind::Pam2200F},
    {"PAM2200T", Kind::Pam2200T}, {"WDC3000", Kind::Wdc3000},
};

bool sameText(std::string_view a, std::string_view b) {
    // The casts matter because std::tolower is undefined for a negative char.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// --- the device kinds ---------------------------------------------------------

std::optional<Bytes> gipam(std::uint8_t st, Station& s, ByteView q) {
    // q is a whole frame: station at 2, body length at 3, command at 4, parameters from 5. The
    // length counts the command itself, so 1 means no parameters.
    std::uint8_t command = q[4];
    std::size_t len = q[3];
    if ((command & 0xF0) == 0x10 && len == 1) {
        unsigned r = command & 0x0F;
        Bytes b {command};
        if (r == 0) {
            b.push_back(0);
            b.push_back(s.breakerClosed ? 1 : 2);
            b.push_back(s.outputs);
            putBytes(b, 3, 12, s.step);
        } else {
            putFloats(b, st, r, 3, s.step);
        }
        return frame(st, b);
    }
    if (command == 0x1D && len == 2) {
        std::uint8_t d = q[5];
        switch (d) {
            case 0: {
                Bytes b {0x1D, 0, 1, 2, 3, 4};
                putWords(b, 0x0102, 3, s.step);
                b.push_back(7);
                return frame(st, b);
            }
            case 1: return frame(st, {0x1D, 1, 0x35, 0x42, 0x07, 0x13, 0x25, 0x50, 0x12, 0x09, 0x01, 0x99, 0x0F});
            case 2: return frame(st, {0x1D, 2, 0x02, 0x50, 0x12, 0x34, 0x05, 0x75, 0x01, 0x02, 0x03});
            case 3: return frame(st, {0x1D, 3, 0x10, 0x99, 0x01, 0x50, 0x04, 0x21, 0x05, 0x10, 0x20, 0x0C});
            default: {
                Bytes b {0x1D};
                // Groups from 16 on keep these pages apart from the reads 11h to 1Fh: page 4 uses
                // group 20, so its values start at 400 plus the station's share.
                putFloats(b, st, 16 + d, 3, s.step);
                return frame(st, b);
            }
        }
    }
    if (command == 0x2E && len == 5 && q[5] == 0xAA) {  // breaker select
        // Holds what was selected, 1 for open and 0 for close; any other code is refused and also
        // cancels an earlier select.
        s.selected = q[6] == 0x61 ? 1 : q[6] == 0x60 ? 0 : -1;
        return s.selected < 0 ? nak(st, 3) : ack(st, command);
    }
    if (command == 0x2D && len == 5 && q[5] == 0x55) {  // breaker execute: the complements of the select
        // 9Eh and 9Fh are 61h and 60h with each bit inverted. An execute that does not match is
        // refused and leaves the selection standing; a match uses it up.
        int open = q[6] == 0x9E ? 1 : q[6] == 0x9F ? 0 : -1;
        if (open < 0 || open != s.selected) return nak(st, 2);
        s.breakerClosed = open == 0;
        s.selected = -1;
        return ack(st, command);
    }
    if (command == 0x20 && len == 3) {  // control output
        s.outputs = q[5];
        return ack(st, command);
    }
    if (command == 0x20 && len == 2) {  // plain control, no answer
        s.outputs = q[5];
        return std::nullopt;
    }
    return nak(st, 1);
}

std::optional<Bytes> urtu(std::uint8_t st, Station& s, ByteView q) {
    std::uint8_t command = q[4];
    if ((command & 0xF0) == 0x10 && q[3] == 1) {
        unsigned r = command & 0x0F;
        Bytes b {command, 0};
        if (r == 0) {
            b.push_back(s.outputs);
            b.push_back(1);
            b.push_back(2);
            // Station 1 sends the first counter, 1235h, as 35 12, unlike the words put16() writes.
            unsigned counters[2] = {0x1234u + st, 0x0456u};
            for (unsigned c : counters) {
                b.push_back(static_cast<std::uint8_t>(c));  // low byte first
                b.push_back(static_cast<std::uint8_t>(c >> 8));
            }
        } else {
            putWords(b, 1000 * r + st, 4, s.step);
        }
        return frame(st, b);
    }
    if (command == 0x20 && q[3] == 2) {
        // The low three bits pick the output: 43h sets bit 3 and 03h clears it, while 80h without
        // 40h changes nothing.
        std::uint8_t x = q[5];
        std::uint8_t bit = static_cast<std::uint8_t>(1u << (x & 7));
        if (x & 0x40) s.outputs |= bit;
        else if (!(x & 0x80)) s.outputs &= static_cast<std::uint8_t>(~bit);
        return std::nullopt;
    }
    return nak(st, 1);
}

std::optional<Bytes> urtu2(std::uint8_t st, Station& s, ByteView q) {
    std::uint8_t command = q[4];
    if (((command & 0xF0) == 0x10 && q[3] == 1) || (command == 0x1D && q[3] == 2)) {
        // Two-byte reads start at 20, clear of the 0 to 15 of the one-byte reads: 1Dh with
        // parameter 3 becomes group 23.
        unsigned r = command == 0x1D ? 20u + q[5] : command & 0x0Fu;
        Bytes b {command, 0};
        if (r == 0) {
            b.push_back(s.outputs);
            putBytes(b, 2, 5, s.step);
        } else {
            b.push_back(static_cast<std::uint8_t>(r));
            putWords(b, 2000 + r, 4, s.step);
        }
        return frame(st, b);
    }
    if (command == 0x2E && q[3] == 4) {
        s.selected = q[5] << 8 | q[6];
        return ack(st, command);
    }
    if (command == 0x2D && q[3] == 4) {
        // The select's first byte is the complement of the execute's (DFh for 20h), while the
        // second is repeated unchanged. Select DF 43 followed by execute 20 43 sets output bit 3.
        // Any other first byte expects DCh and only ends the selection.
        int expect = ((q[5] == 0x20 ? 0xDF : 0xDC) << 8) | q[6];
        if (s.selected != expect) return nak(st, 2);
        s.selected = -1;
        std::uint8_t b = q[6];
        if (q[5] == 0x20) {
            std::uint8_t bit = static_cast<std::uint8_t>(1u << (b & 7));
            if ((b & 0xF0) == 0x40) s.outputs |= bit;
            else if ((b & 0xF0) == 0x00) s.outputs &= static_cast<std::uint8_t>(~bit);
        }
        return ack(st, command);
    }
    return nak(st, 1);
}

std::optional<Bytes> gimac3(std::uint8_t st, Station& s, ByteView q) {
    std::uint8_t command = q[4];
    std::size_t len = q[3];
    if ((command & 0xF0) == 0x10 && command <= 0x17 && len == 1) {
        unsigned r = command & 0x0F;
        Bytes b {command};
        if (r == 0) {
            append(b, {0x80, 0});
            putWords(b, 500 + st, 5, s.step);
        } else {
            putFloats(b, st, r, 3, s.step);
        }
        return frame(st, b);
    }
    if (command == 0x1D && len == 2 && q[5] <= 1) {
        Bytes b {0x1D, q[5]};
        // Page 0 has a zero byte before its data and page 1 has none; both end in an inner sum
        // ahead of the link's own.
        if (q[5] == 0) {
            b.push_back(0);
            appendRange(b, s.gimac3Page0);
        } else {
            appendRange(b, s.gimac3Page1);
        }
        return frame(st, withInner(b));
    }
    if (command == 0x1F && len == 2 && (q[5] & 0xFC) == 0x80) {
        Bytes b {0x1F, q[5], 0};
        // Counting resets into the words makes the silent reset below visible to a reader: with
        // resets at 2 they start at 1002.
        if (q[5] == 0x80) putWords(b, 1000 + s.resets, 5, s.step);
        else putBytes(b, 10 * (q[5] & 3u), 13, s.step);
        return frame(st, b);
    }
    // Sixteen bytes are command, page number, 13 of data and one more; the copy takes the data at
    // 6 to 18.
    if (command == 0x2D && q[5] == 0 && len == 16) {  // page write, silent
        std::copy(q.begin() + 6, q.begin() + 19, s.gimac3Page0.begin());
        return std::nullopt;
    }
    if (command == 0x2D && q[5] == 1 && len == 13) {
        std::copy(q.begin() + 6, q.begin() + 16, s.gimac3Page1.begin());
        return std::nullopt;
    }
    if (command == 0x20 && len == 3) {  // reset, silent
        ++s.resets;
        return std::nullopt;
    }
    return nak(st, 1);
}

std::optional<Bytes> imc2(std::uint8_t st, Station& s, ByteView q) {
    std::uint8_t command = q[4];
    std::size_t len = q[3];
    unsigned r = command & 0x0F;
    if ((command & 0xF0) == 0x10 && len == 1) {
        Bytes b {command};
        if (r == 0) {
            b.push_back(0);
            b.push_back(s.motor);
            putBytes(b, 1, 5, s.step);
            b.push_back(0);
        } else if (r == 1) {
            putFloats(b, st, 1, 3, s.step);
            b.push_back(0);
        } else {
            putBytes(b, 10 * r, 6, s.step);
            append(b, {0, 0});
        }
        return frame(st, b);
    }
    if ((command & 0xF0) == 0x10 && len == 2) {
        std::uint8_t e = q[5];
        // Starts with the zero byte that goes before the stored pages and the floats; the last
        // branch cuts it off again and returns without an inner sum.
        Bytes b {command, e, 0};
        if (command == 0x1D && e <= 2) {
            appendRange(b, s.imc2Pages[e]);
        } else if (command == 0x1E && e == 0) {
            putFloats(b, st, 14, 3, s.step);
        } else if (command == 0x1E && e == 1) {
            putFloat(b, measure(st, 15, 0, s.step));
            append(b, {0x80, 0x2A, 3});  // -42 as sign and magnitude
        } else {
            b.resize(2);
            putBytes(b, 10 * r, 6, s.step);
            append(b, {0, 0});
            return frame(st, b);
        }
        return frame(st, withInner(b));
    }
    if (command == 0x2D && len >= 3 && q[5] <= 2) {  // page write
        // The length counts command, page number and inner sum besides the data, hence len - 3: a
        // length of 15 stores 12 bytes. The page takes the new size, so a later read returns as
        // many bytes as were written.
        s.imc2Pages[q[5]].assign(q.begin() + 6, q.begin() + 6 + static_cast<std::ptrdiff_t>(len - 3));
        return ack(st, command);
    }
    if (command == 0x20 && len == 3) {
        s.motor = q[5];
        return ack(st, command);
    }
    return nak(st, 1);
}

// The GIPAM-2000's reads: data after the echoed parameters, an inner sum.
Bytes pam2000Read(std::uint8_t st, std::uint8_t command, std::uint8_t d1, std::uint8_t d2, unsigned step) {
    // The layout depends on the low command nibble and, for some, on both parameters. Each bytes,
    // words or floats call starts over from its own first value: 1Dh with 13 and 0 gives bytes 13
    // 14, words 313 413, then bytes 13 to 18 at step 0.
    unsigned n = command & 0x0F;
    Bytes b {command, d1, d2};
    auto floats = [&](unsigned count) { putFloats(b, st, n, count, step); };
    auto bytes = [&](unsigned count) { putBytes(b, n, count, step); };
    auto words = [&](unsigned count) { putWords(b, 300 + n, count, step); };
    auto one = [&](unsigned i) { putFloat(b, measure(st, n, i, step)); };
    auto pairIs = [&](unsigned a, unsigned c) { return d1 == a && d2 == c; };
    // No parameter pair is refused: the cases that test them end in a general layout, so an
    // unlisted pair still gets a well-formed frame.
    switch (n) {
        case 0:
        case 12:
        case 15: bytes(8); break;
        case 8:
            if (d1 == 9) {
                words(2);
                append(b, {0, 0x22, 0, 0x11, 0, 0x44, 0, 0x33, 0, 0});
            } else if (d1 >= 10 && d1 <= 12) {
                words(5);
                append(b, {0, 0});
            } else {
                floats(4);
            }
            break;
        case 10:
            one(0);
            append(b, {0x5B, 0x2C, 0x8A, 0x4F});  // 22-12-22 08:41:15 in 6/4/5/5/6/6 bits
            break;
        case 11:
            if (pairIs(0, 1)) {
                floats(2);
                append(b, {0, 0x34, 0, 0x12, 0, 0});
            } else {
                floats(4);
            }
            break;
        case 13:
            if (pairIs(0, 0)) bytes(4), floats(2);
            else if (pairIs(0, 1)) floats(2), bytes(2);
            else if (pairIs(13, 0)) bytes(2), words(2), bytes(6);
            else if (pairIs(15, 0)) bytes(2), floats(2);
            else if (pairIs(15, 1)) floats(3);
            else if (pairIs(15, 2)) bytes(4);
            else if (pairIs(16, 0)) words(3);
            else bytes(8);
            break;
        case 14:
            if (pairIs(1, 0) || pairIs(2, 0) || pairIs(6, 0) || pairIs(2, 4)) bytes(2), floats(2);
            else if (pairIs(1, 1) || pairIs(2, 1) || pairIs(8, 0) || pairIs(2, 5)) words(2), floats(2);
            else if (pairIs(5, 1)) words(1), one(0), words(1);
            else if (pairIs(7, 0) || pairIs(9, 0)) bytes(2), one(0), words(1), one(1);
            else if (pairIs(10, 0) || pairIs(10, 1)) one(0), words(2), one(1);
            else if (pairIs(12, 1)) one(0), words(1), one(1);
            else if (pairIs(14, 0)) words(1), one(0), one(1);
            else if (pairIs(14, 2)) words(2), bytes(2);
            else floats(4);
            break;
        default: floats(4); break;
    }
    return frame(st, withInner(b));
}

std::optional<Bytes> pam2000(std::uint8_t st, Station& s, ByteView q) {
    // A set report replaces the answer before the request's length, sum or command is looked at.
    if (s.report) return errorReport(st, s.report->id, s.report->code);
    std::uint8_t command = q[4];
    // Has to come before the sum test: only a length of 4 puts the inner sum at q[7], after the
    // command and two parameters.
    if (q[3] != 4) return nak(st, 1);
    if (sum8(q.subspan(4, 3)) != q[7]) return nak(st, 3);
    if ((command & 0xF0) == 0x10) return pam2000Read(st, command, q[5], q[6], s.step);
    std::uint8_t a = q[6];
    if (command == 0x20 && q[5] == 0) {
        s.outputs = a;
        return frame(st, withInner({0x20, 0, a}));
    }
    if (command == 0x2A && q[5] == 0xAA) {
        s.selected = a;
        return frame(st, withInner({0x2A, 0xAA, a}));
    }
    if (command == 0x2A && q[5] == 0x00) {
        // The value must repeat the selected one exactly. A refusal keeps the selection; success
        // clears it, so a second execute needs a new select.
        if (s.selected != a) return nak(st, 2);
        s.selected = -1;
        s.outputs = a;
        return frame(st, withInner({0x2A, 0, a}));
    }
    return nak(st, 1);
}

}  // namespace

// Lays out two header bytes, station, body length, body and sum. The body may hold at most 255
// bytes to fit the length byte. The sum leaves out FF 00: the acknowledgement of 2Dh from station
// 1 is FF 00 01 04 A0 2D 00 00 D2.
Bytes frame(std::uint8_t station, const Bytes& body) {
    Bytes b {0xFF, 0x00, station, static_cast<std::uint8_t>(body.size())};
    for (std::uint8_t x : body) b.push_back(x);
    b.push_back(sum8(ByteView(b).subspan(2)));
    return b;
}

std::optional<Kind> kindFromName(std::string_view name) {
    for (const auto& [text, kind] : kKindNames)
        if (sameText(text, name)) return kind;
    return std::nullopt;
}

std::string kindNames() {
    std::string names;
    for (const auto& [text, kind] : kKindNames) names += (names.empty() ? "" : ", ") + std::string(text);
    return names;
}

// Takes one item up to each comma. A number given twice keeps its last kind, a trailing comma is
// accepted, and an empty item before a comma throws.
std::map<std::uint8_t, Kind> parseStations(std::string_view text) {
    std::map<std::uint8_t, Kind> out;
    if (text.empty()) throw std::invalid_argument("no station given: NUMBER:KIND,... with the kinds " + kindNames());
    while (!text.empty()) {
        std::size_t comma = text.find(',');
        std::string_view part = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view {} : text.substr(comma + 1);
        std::size_t colon = part.find(':');
        std::string_view numberText = part.substr(0, colon);
        unsigned number = 256;
        auto [end, ec] = std::from_chars(numberText.data(), numberText.data() + numberText.size(), number);
        // The parse has to use up the whole number text, so 12x is refused and not read as 12.
        bool numbered = !numberText.empty() && ec == std::errc {} && end == numberText.data() + numberText.size() &&
                        number <= 255;
        std::optional<Kind> kind = colon == std::string_view::npos ? std::nullopt : kindFromName(part.substr(colon + 1));
        if (!numbered || !kind)
            throw std::invalid_argument("station '" + std::string(part) + "' is not NUMBER:KIND with a number 0 .. 255 "
                                        "and one of the kinds " + kindNames());
        out[static_cast<std::uint8_t>(number)] = *kind;
    }
    return out;
}

Master::Master(const std::map<std::uint8_t, Kind>& stations) {
    for (const auto& [number, kind] : stations) {
        Station s;
        s.kind = kind;
        s.gimac3Page0 = {0x01, 0x0A, 5, 1, 2, 3, 4, 0x01, 0xF4, 0x00, 0x64, 0x03, 0xE8};
        // 2 + 2 + 4 + 2 bytes make the ten that a page 1 write replaces.
        Bytes p1;
        put16(p1, 5);
        put16(p1, 60);
        putFloat(p1, 1.5f);
        put16(p1, 10);
        std::copy(p1.begin(), p1.end(), s.gimac3Page1.begin());
        s.imc2Pages[0] = {5, 0x81, 0x2C, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        s.imc2Pages[1] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x03, 0xE8, 7};
        s.imc2Pages[2] = {0x00, 0x64, 0x01, 0xF4, 0x03, 0xE8};
        initModule(number, s);
        stations_[number] = s;
    }
}

// An unknown station is ignored. pam2000() does not clear the report, so it is sent again for each
// further request.
void Master::setErrorReport(std::uint8_t station, ErrorReport report) {
    auto it = stations_.find(station);
    if (it != stations_.end()) it->second.report = report;
}

const Station* Master::station(std::uint8_t number) const {
    auto it = stations_.find(number);
    return it == stations_.end() ? nullptr : &it->second;
}

// pending must not be empty. More bytes are asked for only while those present could still begin a
// frame. A wrong sum drops a single byte, so a real frame that starts inside the bad one is still
// found.
Scan Master::scan(ByteView pending) const {
    if (pending[0] != 0xFF) return Scan::skip(1);
    if (pending.size() < 2) return Scan::needMore();
    if (pending[1] != 0x00) return Scan::skip(1);
    if (pending.size() < 4) return Scan::needMore();
    // Four header bytes and the sum go around the body: length 1 gives 6, and the sum then covers
    // the three bytes at 2 to 4.
    std::size_t n = pending[3] + 5u;
    if (pending.size() < n) return Scan::needMore();
    return sum8(pending.subspan(2, n - 3)) == pending[n - 1] ? Scan::complete(n) : Scan::skip(1);
}

std::optional<Bytes> Master::answer(ByteView request) {
    auto it = stations_.find(request[2]);
    // A five-byte frame has an empty body; byte 4 would then be the sum and not a command.
    if (it == stations_.end() || request.size() < 6) return std::nullopt;
    Station& s = it->second;
    std::uint8_t st = request[2];
    switch (s.kind) {
        case Kind::Gipam: return gipam(st, s, request);
        case Kind::Urtu: return urtu(st, s, request);
        case Kind::Urtu2: return urtu2(st, s, request);
        case Kind::Gimac3: return gimac3(st, s, request);
        case Kind::Imc2: return imc2(st, s, request);
        case Kind::Pam2000: return pam2000(st, s, request);
        default: return moduleAnswer(st, s, request);
    }
    return std::nullopt;
}

Bytes Master::corrupt(Bytes answer) const {
    // Byte 5 is the second of the body, right after the command. The flip changes it by less than
    // 256 and never by 0, so the link sum that fitted before no longer does.
    if (answer.size() >= 7) answer[5] ^= 0x5A;
    return answer;
}

Bytes Master::seal(Bytes answer) const {
    // Only the link's sum is made to fit; an inner sum in the body keeps its old value.
    if (answer.size() >= 5) answer.back() = sum8(ByteView(answer).subspan(2, answer.size() - 3));
    return answer;
}

Bytes Master::foreign(Bytes answer) const {
    if (answer.size() < 5) return answer;
    // Wraps at 256, station 200 becoming 44, and cannot land on the same number. The sum is taken
    // afterwards so that it covers the new station.
    answer[2] = static_cast<std::uint8_t>(answer[2] + 100);
    answer.back() = sum8(ByteView(answer).subspan(2, answer.size() - 3));
    return answer;
}

}  // namespace vxsim::gmpc2
