/*
 * Cuts '!' frames out of a byte stream, runs the command they carry against the shared Meter and
 * frames the reply. scan() takes a frame's length from its count digits. answer() relies on that
 * length, checks line end, checksum and station, then finds the handler in kCommands and calls it
 * through a member pointer. Handlers turn text fields into register numbers, go through
 * Meter::read and Meter::write, and return a Result that answer() wraps with frame(). corrupt(),
 * seal() and foreign() rework a finished reply using the same header and trailer sizes.
 */
#include "satec_ascii.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "checksum.h"

namespace vxsim::satec {

namespace {

constexpr std::size_t kHeader = 7;   // "!", count, station, command
constexpr std::size_t kTrailer = 3;  // checksum, CR, LF
constexpr int kMaxDwordItems = 30;
constexpr int kMaxListItems = 61;

// Where an address of the 'A' or 'X' commands lands in the register space.
struct Window {
    char space;
    std::uint32_t base;
    std::uint32_t size;
    std::uint16_t reg;
    int digits;  // hex digits of one item in a read reply
};

// The register is reg plus the distance from base: 'A' 8203h is 0A10h + 3 = 0A13h. Windows of one
// space do not overlap, so the order of the rows does not affect the result.
constexpr Window kWindows[] = {
    {'A', 0x8000, 120, 0x0000, 8},   // DEFINE
    {'A', 0x8200, 128, 0x0A10, 8},   // ALARM
    {'A', 0x0000, 0x8000, 0, 8},     // DIRECT: the register of that address
    {'X', 0x7D00, 24, 0x0D7C, 4},    // ESR
    {'X', 0x7E00, 2, 0x0D92, 4},     // ASR
    {'X', 0x7F00, 2, 0x0A06, 4},     // OPTION
    {'X', 0x8100, 120, 0x0078, 4},   // MAP
    {'X', 0x8400, 2, 0x0CAC, 4},     // RELAY
    {'X', 0x8500, 5, 0x0928, 4},     // COMM
    {'X', 0x0000, 0x7D00, 0, 2},     // VARIABLE: the low byte of the register
};

const Window* findWindow(char space, std::uint32_t address, std::uint32_t count) {
    // The whole run of items must fit in one window. For 'X', 7D17h with one item ends exactly at
    // 7D18h and passes; with two items it finds no window.
    for (const Window& w : kWindows)
        if (w.space == space && address >= w.base && address + count <= w.base + w.size) return &w;
    return nullptr;
}

// Empty text or a non-hex character gives nullopt. The value holds 32 bits, so the text may have
// at most 8 digits; the callers slice their fields to that size or less.
std::optional<std::uint32_t> hexField(std::string_view text) {
    std::uint32_t v = 0;
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
}

// Signs and spaces are refused, unlike with the usual library parsers. There is no overflow check;
// the longest field passed in has 6 digits.
std::optional<int> decField(std::string_view text) {
    int v = 0;
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string hex(std::uint32_t value, int digits) {
    // Eight digits need their own case because shifting a 32-bit value by 32 is undefined. With
    // fewer digits the high part is dropped: 1234h in two digits gives "34".
    std::uint32_t mask = digits >= 8 ? 0xFFFFFFFFu : (1u << (4 * digits)) - 1;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, value & mask);
    return buf;
}

// The width is only a minimum, so a larger number would lengthen the field and shift what follows.
// Callers reduce the value first where it could be too large.
std::string dec(long value, int digits) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*ld", digits, value);
    return buf;
}

using Result = AsciiForm::Result;
Result fail(char letter) { return {letter, {}}; }
Result ok(std::string data = {}) { return {0, std::move(data)}; }

// The index found is also the register's offset from kSetupBase: "I17" gives 2, register 0902h.
std::optional<std::size_t> setupIndex(std::string_view id) {
    for (std::size_t k = 0; k < std::size(kSetupIds); ++k)
        if (kSetupIds[k] == id) return k;
    return std::nullopt;
}

}  // namespace

// The length is the exact data size, such as 13 for '2' (id 3, zeros 4, value 6). Handlers slice
// their data at fixed positions on the strength of it, so a changed length needs a matching change
// in the handler. Only 'x' varies, and listWrite checks its size itself.
const AsciiForm::Command AsciiForm::kCommands[] = {
    {'0', 0, false, &AsciiForm::measurementBlock}, {'1', 3, false, &AsciiForm::setupRead},
    {'3', 0, false, &AsciiForm::statusRead},       {'9', 0, false, &AsciiForm::versionRead},
    {'S', 0, false, &AsciiForm::clockRead},        {'D', 2, false, &AsciiForm::diRead},
    {'G', 2, false, &AsciiForm::pulseRead},        {'B', 2, false, &AsciiForm::aoRead},
    {'C', 2, false, &AsciiForm::achRead},          {'A', 6, false, &AsciiForm::dwordRead},
    {'X', 6, false, &AsciiForm::listRead},         {'2', 13, true, &AsciiForm::setupWrite},
    {'4', 1, true, &AsciiForm::clearWrite},        {'8', 0, true, &AsciiForm::resetWrite},
    {'a', 12, true, &AsciiForm::dwordWrite},       {'x', -1, true, &AsciiForm::listWrite},
    {'d', 4, true, &AsciiForm::diWrite},           {'g', 8, true, &AsciiForm::pulseWrite},
    {'T', 14, true, &AsciiForm::clockWrite},
};

Bytes AsciiForm::frame(int station, char command, std::string_view data) {
    // The count leaves out the '!' and its own three digits, so it is 6 plus the data size: a
    // reply without data says "006" and is 10 bytes long.
    std::string text = "!" + dec(static_cast<long>(kHeader + data.size() + kTrailer - 4), 3) +
                       dec(station % 100, 2) + command + std::string(data);
    Bytes b = toBytes(text);
    // The sum covers everything after the '!' up to the end of the data, so it must be taken
    // before the trailer is appended.
    b.push_back(static_cast<std::uint8_t>(asciiChecksum(ByteView(b).subspan(1))));
    b.push_back('\r');
    b.push_back('\n');
    return b;
}

Scan AsciiForm::scan(ByteView pending) const {
    // Bytes before the next '!' are dropped in one go. The search starts at 1 because byte 0 is
    // already known not to be a '!'. At least one pending byte is required.
    if (pending[0] != '!') {
        std::size_t k = 1;
        while (k < pending.size() && pending[k] != '!') ++k;
        return Scan::skip(k);
    }
    if (pending.size() < 4) return Scan::needMore();
    std::string_view digits(reinterpret_cast<const char*>(pending.data()) + 1, 3);
    std::optional<int> count = decField(digits);
    // A count below 6 cannot hold station, command and trailer. Skipping just the '!' lets the
    // search resume at the next byte, in case a real frame starts inside the bad one. It also
    // guarantees answer() at least 10 bytes to index.
    if (!count || *count < static_cast<int>(kHeader + kTrailer - 4)) return Scan::skip(1);
    std::size_t n = static_cast<std::size_t>(*count) + 4;
    return pending.size() < n ? Scan::needMore() : Scan::complete(n);
}

std::optional<Bytes> AsciiForm::answer(ByteView request) {
    std::size_t n = request.size();
    if (request[n - 2] != '\r' || request[n - 1] != '\n') return std::nullopt;
    if (static_cast<std::uint8_t>(asciiChecksum(request.subspan(1, n - 4))) != request[n - 3]) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(request.data()), n);
    std::optional<int> station = decField(text.substr(4, 2));
    if (!station || *station != station_) return std::nullopt;
    char code = text[6];
    std::string_view data = text.substr(kHeader, n - kHeader - kTrailer);
    // 'M' stands unless a row matches in both code and length. The length is tested before program
    // mode, so a write of the wrong size gets 'M' and not 'K'.
    Result r = fail('M');
    for (const Command& c : kCommands) {
        if (c.code != code) continue;
        if (c.dataLength >= 0 && static_cast<std::size_t>(c.dataLength) != data.size()) break;
        if (c.write && programMode_) {
            r = fail('K');
            break;
        }
        r = (this->*c.handler)(data);
        break;
    }
    // An error letter of 0 means success. Errors go out under the request's own command code, for
    // example data "XP" after '1'.
    if (r.error) return frame(station_, code, std::string("X") + r.error);
    return frame(station_, code, r.data);
}

Bytes AsciiForm::corrupt(Bytes answer) const {
    if (answer.size() < kHeader + kTrailer) return answer;
    // The search runs backwards from the last data byte and stops before the header, so count and
    // station stay intact. Only decimal digits are changed, with 9 going to 0, which keeps the
    // length and the look of the field.
    for (std::size_t i = answer.size() - kTrailer; i-- > kHeader;) {
        if (answer[i] < '0' || answer[i] > '9') continue;
        answer[i] = static_cast<std::uint8_t>(answer[i] == '9' ? '0' : answer[i] + 1);
        return answer;
    }
    // Reached when the data has no decimal digit, as in the error reply "XM". The checksum
    // character moves on by one, with 125 wrapping to 34.
    std::uint8_t& sum = answer[answer.size() - 3];
    sum = static_cast<std::uint8_t>(sum == 125 ? 34 : sum + 1);
    return answer;
}

// Recomputes the checksum over the same bytes as frame(), so an answer whose contents were altered
// verifies again. Anything too short to be a frame comes back unchanged.
Bytes AsciiForm::seal(Bytes answer) const {
    if (answer.size() < kHeader + kTrailer) return answer;
    answer[answer.size() - 3] =
        static_cast<std::uint8_t>(asciiChecksum(ByteView(answer).subspan(1, answer.size() - 1 - kTrailer)));
    return answer;
}

// Rebuilds the reply through frame(), so its checksum is valid and only the station is different.
// Station 99 becomes 00 through the modulo there.
Bytes AsciiForm::foreign(Bytes answer) const {
    if (answer.size() < kHeader + kTrailer) return answer;
    std::string_view text(reinterpret_cast<const char*>(answer.data()), answer.size());
    return frame(station_ + 1, text[6], text.substr(kHeader, answer.size() - kHeader - kTrailer));
}

// --- reads ---

Result AsciiForm::measurementBlock(std::string_view) {
    std::string block;
    for (std::size_t k = 0; k < std::size(kFields); ++k) block += meter_.measurementText(k);
    return ok(block);
}

Result AsciiForm::setupRead(std::string_view data) {
    std::optional<std::size_t> k = setupIndex(data);
    if (!k) return fail('P');
    // The dereference relies on the SETUP area having 15 registers while the identifiers reach
    // only offset 10.
    std::uint32_t v = *meter_.read(static_cast<std::uint16_t>(kSetupBase + *k));
    std::string value;
    if (*k == kSetupTenths) {
        char buf[32];
        // Tenths become one decimal: 2300 gives "0230.0". A longer text keeps its last six
        // characters, so 1234567 gives "3456.7" and the reply length stays fixed.
        std::snprintf(buf, sizeof buf, "%06.1f", static_cast<double>(v) / 10.0);
        value = buf;
        if (value.size() > 6) value = value.substr(value.size() - 6);
    } else {
        value = dec(static_cast<long>(v % 1000000), 6);
    }
    return ok(std::string(data) + "0000" + value);
}

Result AsciiForm::statusRead(std::string_view) {
    std::string out;
    // Registers 1 to 4 come first and register 0 last; each contributes its low byte.
    for (std::uint16_t k = 1; k <= 4; ++k) out += hex(*meter_.read(static_cast<std::uint16_t>(kStatusBase + k)), 2);
    out += hex(*meter_.read(kStatusBase), 2);
    return ok(out);
}

Result AsciiForm::versionRead(std::string_view) { return ok(dec(static_cast<long>(*meter_.read(kVersion) % 1000), 3)); }

Result AsciiForm::clockRead(std::string_view) {
    std::string out;
    for (int f : meter_.clock()) out += dec(f, 2);
    return ok(out);
}

Result AsciiForm::diRead(std::string_view data) {
    std::optional<std::uint32_t> ch = hexField(data);
    if (!ch || *ch >= 4) return fail('P');
    return ok(hex(*ch, 2) + hex(*meter_.read(static_cast<std::uint16_t>(kDiBase + *ch)), 2));
}

Result AsciiForm::pulseRead(std::string_view data) {
    std::optional<std::uint32_t> ch = hexField(data);
    if (!ch || *ch >= kPulseChannels) return fail('P');
    int c = static_cast<int>(*ch);
    // The mode is held by the Meter outside the register cells, while the pulse word is the low 16
    // bits of a register.
    return ok(hex(*ch, 2) + hex(meter_.pulseMode(c), 2) + hex(*meter_.read(static_cast<std::uint16_t>(kPulseBase + c)), 4));
}

Result AsciiForm::channelTriples(std::string_view data, std::uint16_t base, int channels) {
    std::optional<std::uint32_t> ch = hexField(data);
    if (!ch || *ch >= static_cast<std::uint32_t>(channels)) return fail('P');
    std::string out = hex(*ch, 2);
    // Each channel owns three consecutive registers: ACH channel 2 starts at 0C7Ch + 6 = 0C82h.
    // The channel limits of the two callers match the area sizes, 16 x 3 = 48 and 14 x 3 = 42,
    // which is why the reads always have a value.
    for (std::uint32_t i = 0; i < 3; ++i) out += hex(*meter_.read(static_cast<std::uint16_t>(base + 3 * *ch + i)), 8);
    return ok(out);
}

Result AsciiForm::aoRead(std::string_view data) { return channelTriples(data, kAoBase, 16); }
Result AsciiForm::achRead(std::string_view data) { return channelTriples(data, kAchBase, 14); }

// An 'A' or 'X' read: address (4 hex digits) and item count (2), answered with
// the count and the items of the area window the address falls in.
Result AsciiForm::windowRead(std::string_view data, char command, std::uint32_t maxItems) {
    std::optional<std::uint32_t> address = hexField(data.substr(0, 4));
    std::optional<std::uint32_t> count = hexField(data.substr(4, 2));
    if (!address || !count || *count == 0 || *count > maxItems) return fail('P');
    const Window* w = findWindow(command, *address, *count);
    if (!w) return fail('P');
    std::string out = hex(*count, 2);
    for (std::uint32_t i = 0; i < *count; ++i) {
        std::optional<std::uint32_t> v = meter_.read(static_cast<std::uint16_t>(w->reg + (*address - w->base) + i));
        // A window can span register gaps. Reading 'A' 0134h with two items reaches 0135h, which
        // no area covers, so the whole reply becomes an error and the items gathered so far are
        // discarded.
        if (!v) return fail('P');
        out += hex(*v, w->digits);
    }
    return ok(out);
}

Result AsciiForm::dwordRead(std::string_view data) { return windowRead(data, 'A', kMaxDwordItems); }
Result AsciiForm::listRead(std::string_view data) { return windowRead(data, 'X', kMaxListItems); }

// --- writes ---

namespace {
Result fromWrite(WriteResult r) { return r == WriteResult::Ok ? ok() : fail('P'); }
}  // namespace

Result AsciiForm::setupWrite(std::string_view data) {
    std::optional<std::size_t> k = setupIndex(data.substr(0, 3));
    std::string_view value = data.substr(7, 6);
    if (!k) return fail('P');
    std::uint32_t v = 0;
    if (*k == kSetupTenths) {
        double d = 0;
        auto r = std::from_chars(value.data(), value.data() + value.size(), d);
        // The whole field must be consumed, so "230.0 " with a trailing space is refused.
        if (r.ec != std::errc() || r.ptr != value.data() + value.size() || d < 0) return fail('P');
        // Rounding and not truncating keeps a tenth from being lost when a decimal has no exact
        // binary form.
        v = static_cast<std::uint32_t>(std::lround(d * 10));
    } else {
        std::optional<int> i = decField(value);
        if (!i) return fail('P');
        v = static_cast<std::uint32_t>(*i);
    }
    return fromWrite(meter_.write(static_cast<std::uint16_t>(kSetupBase + *k), v));
}

Result AsciiForm::clearWrite(std::string_view data) {
    if (data == "1") meter_.clearEnergy();
    else if (data == "2") meter_.clearMaxDemand();
    else return fail('P');
    return ok();
}

// Zeroes only register 0A00h; the four status registers after it keep their values.
Result AsciiForm::resetWrite(std::string_view) { return fromWrite(meter_.write(kStatusBase, 0)); }

Result AsciiForm::dwordWrite(std::string_view data) {
    std::optional<std::uint32_t> address = hexField(data.substr(0, 4));
    std::optional<std::uint32_t> value = hexField(data.substr(4, 8));
    if (!address || !value) return fail('P');
    const Window* w = findWindow('A', *address, 1);
    if (!w) return fail('P');
    // The full 32 bits go to the cell. Through the DIRECT window this also reaches computed areas:
    // 0100h is refused as a measurement, and 0D4Dh clears the energy counters.
    return fromWrite(meter_.write(static_cast<std::uint16_t>(w->reg + (*address - w->base)), *value));
}

Result AsciiForm::listWrite(std::string_view data) {
    if (data.size() < 8) return fail('M');
    std::optional<std::uint32_t> address = hexField(data.substr(0, 4));
    std::optional<std::uint32_t> count = hexField(data.substr(4, 2));
    if (!address || !count || *count == 0) return fail('P');
    std::string_view values = data.substr(6);
    // The item width follows from the data: 8 digits for a count of 2 means 4 digits each. The
    // count was checked for zero above, or this would divide by zero, and the product test below
    // catches a remainder.
    std::size_t digits = values.size() / *count;
    if (digits * *count != values.size() || (digits != 2 && digits != 4 && digits != 8)) return fail('P');
    const Window* w = findWindow('X', *address, *count);
    if (!w) return fail('P');
    for (std::uint32_t i = 0; i < *count; ++i) {
        std::optional<std::uint32_t> v = hexField(values.substr(i * digits, digits));
        if (!v) return fail('P');
        WriteResult r = meter_.write(static_cast<std::uint16_t>(w->reg + (*address - w->base) + i), *v);
        if (r != WriteResult::Ok) return fail('P');
    }
    return ok();
}

Result AsciiForm::diWrite(std::string_view data) {
    std::optional<std::uint32_t> ch = hexField(data.substr(0, 2));
    std::optional<std::uint32_t> value = hexField(data.substr(2, 2));
    if (!ch || !value || *ch >= 4) return fail('P');
    return fromWrite(meter_.write(static_cast<std::uint16_t>(kDiBase + *ch), *value));
}

Result AsciiForm::pulseWrite(std::string_view data) {
    std::optional<std::uint32_t> ch = hexField(data.substr(0, 2));
    std::optional<std::uint32_t> mode = hexField(data.substr(2, 2));
    std::optional<std::uint32_t> value = hexField(data.substr(4, 4));
    if (!ch || !mode || !value || *ch >= kPulseChannels) return fail('P');
    // The channel check has to come first, because setPulseMode throws for a channel out of range.
    // Two hex digits always fit the mode byte.
    meter_.setPulseMode(static_cast<int>(*ch), static_cast<std::uint8_t>(*mode));
    return fromWrite(meter_.write(static_cast<std::uint16_t>(kPulseBase + *ch), *value));
}

Result AsciiForm::clockWrite(std::string_view data) {
    std::array<int, 7> f {};
    for (std::size_t i = 0; i < f.size(); ++i) {
        // The weekday pair must be numeric too, although setClock ignores its value.
        std::optional<int> v = decField(data.substr(2 * i, 2));
        if (!v) return fail('P');
        f[i] = *v;
    }
    return meter_.setClock(f) ? ok() : fail('P');
}

}  // namespace vxsim::satec
