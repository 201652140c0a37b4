/*
 * Answers the frames of a simulated lighting controller from a state held in memory. answer takes
 * a frame as scan cuts it out, drops it if it is for another station, checks the XOR, may inject
 * an error, then tries read and after it write; a command neither knows becomes an error reply.
 * read and write share state_, so a read shows what earlier writes and steps left there. corrupt,
 * seal and foreign alter finished replies and find their bytes by position from the front or the
 * end.
 */
#include "jc2302_controller.h"

namespace vxsim::jc2302 {

namespace {

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kBadCheck = 0x01;
constexpr std::uint8_t kBadCommand = 0x10;
constexpr int kMeterValues = 16;    // extended mode
constexpr std::size_t kLongReply = 255;  // normal mode metering replies

// Packs count flags from index first on, lowest bit first. Items numbered from 1 are read as 256
// flags from index 1, which reaches index 256, one past the array; the test against N leaves that
// bit 0. With relays 0, 3 and 6 on, the first byte is 49h.
template <std::size_t N>
Bytes bitsOf(const std::array<bool, N>& bits, std::size_t first, std::size_t count) {
    Bytes out((count + 7) / 8, 0);
    for (std::size_t k = 0; k < count; ++k)
        if (first + k < N && bits[first + k]) out[k / 8] = static_cast<std::uint8_t>(out[k / 8] | (1u << (k % 8)));
    return out;
}

// High byte first: 2200 goes out as 08h 98h.
void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Values of a metering reply: normal mode as many as fit 255 bytes, then 00h.
template <typename Fn>
Bytes metering(bool extended, int width, Fn value) {
    Bytes out;
    // The division gives 127 two-byte values (254 bytes) or 63 four-byte values (252 bytes), and
    // the resize below fills the last 1 or 3 bytes. An extended reply is 32 or 64 bytes long and
    // is not filled.
    int count = extended ? kMeterValues : static_cast<int>(kLongReply) / width;
    for (int k = 0; k < count; ++k) width == 2 ? put16(out, static_cast<std::uint16_t>(value(k))) : put32(out, value(k));
    if (!extended) out.resize(kLongReply, 0);
    return out;
}

}  // namespace

std::uint8_t xorCheck(ByteView bytes) {
    std::uint8_t x = 0;
    for (std::uint8_t b : bytes) x ^= b;
    return x;
}

State::State() {
    for (int k = 0; k < kRelays; ++k) relay[static_cast<std::size_t>(k)] = k % 3 == 0;
    // Index 0 is left out because these items are numbered from 1; the smart relays below use it.
    for (int k = 1; k < kNumbered; ++k) {
        auto i = static_cast<std::size_t>(k);
        // Keeps the level within 0..100, the range a dimmer write accepts: number 15 starts at 105
        // % 101 = 4.
        dimmer[i] = static_cast<std::uint8_t>(k * 7 % 101);
        group[i] = k % 4 == 1;
        pattern[i] = k % 5 == 2;
        scene[i] = k % 6 == 3;
        event[i] = k % 7 == 0;
    }
    for (int k = 0; k < kNumbered; ++k) smart[static_cast<std::size_t>(k)] = k % 2 == 1;
    for (int k = 0; k < kPowerRelays; ++k) power[static_cast<std::size_t>(k)] = k % 2 == 0 ? 0xFF : 0x00;
    for (int k = 0; k < kMotion; ++k) motion[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(2 * k);
}

Controller::Controller(int station, bool extended, ErrorInjection errors)
    : station_(static_cast<std::uint8_t>(station)), extended_(extended), errors_(errors), rng_(errors.seed) {}

// Needs at least one pending byte, since pending[0] is read before the size is looked at.
Scan Controller::scan(ByteView pending) const {
    if (pending[0] != kStx) return Scan::skip(1);
    if (pending.size() < 5) return Scan::needMore();
    // Seven bytes surround the data, so N = 2 makes a 9-byte frame. Without 03h at its end the 02h
    // was no frame start; dropping only that one byte lets a real start further on still be found.
    std::size_t n = pending[4] + 7u;
    if (pending.size() < n) return Scan::needMore();
    return pending[n - 1] == kEtx ? Scan::complete(n) : Scan::skip(1);
}

// The length field is one byte, so data may hold at most 255 bytes. The check is added before 03h,
// which it does not cover: station 1 confirms command 41h with 02 FB 01 41 01 00 BA 03.
Bytes Controller::reply(std::uint8_t command, const Bytes& data) const {
    Bytes out {kStx, kHost, station_, command, static_cast<std::uint8_t>(data.size())};
    for (std::uint8_t d : data) out.push_back(d);
    out.push_back(xorCheck(ByteView(out).subspan(1)));
    out.push_back(kEtx);
    return out;
}

// Expects a whole frame as scan delimits it, at least 7 bytes; with fewer, n - 7 would wrap.
std::optional<Bytes> Controller::answer(ByteView request) {
    if (request[1] != station_) return std::nullopt;
    std::size_t n = request.size();
    std::uint8_t command = request[3];
    if (xorCheck(request.subspan(1, n - 3)) != request[n - 2]) return error(command, kBadCheck);
    // Comes after the XOR check, so a damaged frame gets 01h whatever code is injected. A rate of
    // 1 needs no random draw; below that each request reaching this point takes one, so the same
    // seed and requests give the same errors.
    if (errors_.code != 0 && errors_.rate > 0 &&
        (errors_.rate >= 1 || std::uniform_real_distribution<double>(0, 1)(rng_) < errors_.rate))
        return error(command, errors_.code);
    ByteView data = request.subspan(5, n - 7);
    // A known command with unfit data returns an error reply, not nothing, so it ends the search
    // here as well.
    if (auto r = read(command, data)) return r;
    if (auto w = write(command, data)) return w;
    return error(command, kBadCommand);
}

std::optional<Bytes> Controller::read(std::uint8_t command, ByteView data) const {
    const State& s = state_;
    auto volt = [this](int k) { return State::volt(k) + steps_; };
    auto curr = [this](int k) { return State::curr(k) + steps_; };
    auto watt = [this](int k) { return State::watt(k) + steps_; };
    auto energy = [this](int k) { return State::energy(k) + steps_; };
    switch (command) {
        case 0x21: return reply(command, bitsOf(s.relay, 0, extended_ ? 512 : 256));
        case 0x29: return reply(command, bitsOf(s.group, 1, 256));
        case 0x2A: return reply(command, bitsOf(s.pattern, 1, 256));
        case 0x2B: return reply(command, bitsOf(s.scene, 1, 256));
        case 0x2C: return reply(command, bitsOf(s.event, 1, 256));
        case 0x22: {
            if (data.size() != 2 || data[0] == 0) return error(command, kBadCommand);
            Bytes levels;
            for (int k = 0; k < data[1]; ++k) {
                // Numbers past 255 read as level 0: start 250 and count 10 give six stored levels
                // and four zeros.
                std::size_t d = data[0] + static_cast<std::size_t>(k);
                levels.push_back(d < kNumbered ? s.dimmer[d] : 0);
            }
            return reply(command, levels);
        }
        case 0x34: return reply(command, Bytes(s.power.begin(), s.power.end()));
        case 0x35:
            if (!extended_) return reply(command, bitsOf(s.smart, 0, 256));
            return reply(command, metering(true, 2, volt));
        case 0x36: return reply(command, extended_ ? metering(true, 2, curr) : metering(false, 2, volt));
        case 0x37:
            return reply(command, extended_ ? metering(true, 4, watt) : metering(false, 2, curr));
        case 0x38: return reply(command, metering(extended_, 4, energy));
        case 0x25: {
            Bytes out;
            for (int k = 0; k < kPhoto; ++k) put16(out, static_cast<std::uint16_t>(State::photo(k) + steps_));
            return reply(command, out);
        }
        case 0x68: return reply(command, Bytes(s.motion.begin(), s.motion.end()));
        default: return std::nullopt;
    }
}

std::optional<Bytes> Controller::write(std::uint8_t command, ByteView data) {
    State& s = state_;
    const Bytes done {0x00};
    // Shared by the tables numbered from 1. The number is a single byte and cannot pass the 256
    // entries, so only 0 has to be refused.
    auto numbered = [&](std::array<bool, kNumbered>& bits) -> Bytes {
        if (data.size() != 2 || data[0] == 0) return error(command, kBadCommand);
        bits[data[0]] = data[1] != 0;
        return reply(command, done);
    };
    switch (command) {
        case 0x41: {
            std::size_t need = extended_ ? 3 : 2;
            if (data.size() != need) return error(command, kBadCommand);
            // The extended number is sent high byte first: 01h 2Ch is relay 300. It could reach
            // 65535, hence the bound before the array is touched.
            std::size_t relay = extended_ ? (data[0] << 8 | data[1]) : data[0];
            if (relay >= (extended_ ? 512u : 256u)) return error(command, kBadCommand);
            s.relay[relay] = data[need - 1] != 0;
            return reply(command, done);
        }
        case 0x42:
            if (data.size() != 2 || data[0] == 0 || data[1] > 100) return error(command, kBadCommand);
            s.dimmer[data[0]] = data[1];
            return reply(command, {data[0], data[1], 0x00});
        case 0x49: return numbered(s.group);
        case 0x4A: return numbered(s.pattern);
        case 0x4B: return numbered(s.scene);
        case 0x54:
            if (data.size() != 2 || (data[0] != 0xFF && data[0] >= kPowerRelays)) return error(command, kBadCommand);
            // The state is stored as 00h or FFh whatever nonzero byte came in, because read sends
            // these bytes as they are and step inverts them.
            for (int k = 0; k < kPowerRelays; ++k)
                if (data[0] == 0xFF || data[0] == k) s.power[static_cast<std::size_t>(k)] = data[1] != 0 ? 0xFF : 0x00;
            return reply(command, done);
        case 0x55:
            if (data.size() != 2) return error(command, kBadCommand);
            s.smart[data[0]] = data[1] != 0;
            return reply(command, done);
        case 0x88:
            if (data.size() != kMotion) return error(command, kBadCommand);
            for (int k = 0; k < kMotion; ++k) s.motion[static_cast<std::size_t>(k)] = data[static_cast<std::size_t>(k)];
            return reply(command, done);
        default: return std::nullopt;
    }
}

void Controller::step() {
    State& s = state_;
    // The count before the increment picks what changes, so the first step toggles relay 0 and
    // number 1 of the tables below.
    std::size_t k = steps_++;
    s.relay[k % kRelays] = !s.relay[k % kRelays];
    for (auto* bits : {&s.group, &s.pattern, &s.scene, &s.event, &s.smart}) {
        // Runs through 1..255 and back to 1, so index 0 is not toggled.
        std::size_t n = 1 + k % (kNumbered - 1);
        (*bits)[n] = !(*bits)[n];
    }
    s.power[k % kPowerRelays] ^= 0xFF;
    // Level 100 goes back to 0, which keeps it in the range of a dimmer write.
    for (std::uint8_t& level : s.dimmer) level = static_cast<std::uint8_t>((level + 1) % 101);
    for (std::uint8_t& m : s.motion) ++m;
}

Bytes Controller::corrupt(Bytes answer) const {
    // In an 8-byte reply this is index 5, the only data byte: 00h becomes 5Ah while the check
    // stays BAh, so the two disagree.
    if (answer.size() >= 7) answer[answer.size() - 3] ^= 0x5A;
    return answer;
}

Bytes Controller::seal(Bytes answer) const {
    if (answer.size() >= 7) answer[answer.size() - 2] = xorCheck(ByteView(answer).subspan(1, answer.size() - 3));
    return answer;
}

Bytes Controller::foreign(Bytes answer) const {
    if (answer.size() < 7) return answer;
    answer[2] = static_cast<std::uint8_t>(answer[2] + 1);
    // Without a new check the reply would fail on its XOR and not on its station. Source 01h with
    // check BAh becomes 02h with B9h.
    answer[answer.size() - 2] = xorCheck(ByteView(answer).subspan(1, answer.size() - 3));
    return answer;
}

}  // namespace vxsim::jc2302
