// A JC-2302 lighting controller in its normal or extended mode.
//
// Frame (requests and replies): 02h, destination, source, command, N, N data
// bytes, XOR of bytes 1 .. N + 4, 03h.  Requests come from FBh; replies go to
// FBh from the controller's station.  A request for another station gets no
// answer; a request with a wrong XOR check is answered with error code 01h.
//
// Reads (request data 00h, DIM: first dimmer, count):
//   21h relays        bit stream, relay k = bit k % 8 of byte k / 8: 32 bytes
//                     (256 relays), extended 64 bytes (512 relays)
//   29h 2Ah 2Bh 2Ch   groups, patterns, scenes, events: 32 bytes of bits, bit k = number k + 1
//   22h dimmers       one level byte per dimmer from the first asked (normal: 64 from 1)
//   34h power relays  8 bytes, 00h or FFh
//   35h               normal: smart relays, 32 bytes of bits; extended: voltages
//   36h               normal: voltages; extended: currents
//   37h               normal: currents; extended: watts
//   38h energy        32-bit counters
//   25h photo sensors 4 16-bit values
//   68h motion table  64 bytes
// Normal mode fills the voltage, current and energy replies to N = FFh (the last
// bytes 00h); extended mode sends 16 values of each.
// Writes, answered with the data byte 00h (dimmer: number, level, 00h):
//   41h relay (number, state; extended: number high, low, state)   42h dimmer (number, level)
//   49h 4Ah 4Bh group, pattern, scene (number, state)   54h power (FFh = all, or number; state)
//   55h smart relay (number, state)   88h motion table (64 bytes)
// A state byte 00h is off, any other on.  Unknown commands and data that do not
// fit a command are answered with error code 10h; injected errors answer any
// request with the chosen code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>

#include "model.h"

namespace vxsim::jc2302 {

struct ErrorInjection {
    std::uint8_t code = 0;  // 01h, 10h or 11h; 0: none
    double rate = 0;        // chance that one answer is that error
    std::uint64_t seed = 1;
};

inline constexpr std::uint8_t kHost = 0xFB;
inline constexpr int kRelays = 512;
inline constexpr int kNumbered = 256;  // groups, patterns, scenes, events, smart relays, dimmers
inline constexpr int kPowerRelays = 8;
inline constexpr int kMotion = 64;
inline constexpr int kPhoto = 4;

// The controller's state; every read shows it, every write changes it.
struct State {
    std::array<bool, kRelays> relay {};
    std::array<std::uint8_t, kNumbered> dimmer {};  // by number, 1 .. 255
    std::array<bool, kNumbered> group {}, pattern {}, scene {}, event {}, smart {};  // by number (group, pattern, scene, event: 1 ..)
    std::array<std::uint8_t, kPowerRelays> power {};
    std::array<std::uint8_t, kMotion> motion {};

    State();
    // Metering values, fixed.
    static std::uint16_t volt(int k) { return static_cast<std::uint16_t>(2200 + k); }
    static std::uint16_t curr(int k) { return static_cast<std::uint16_t>(100 + 3 * k); }
    static std::uint32_t energy(int k) { return 100000u + 12345u * static_cast<std::uint32_t>(k); }
    static std::uint32_t watt(int k) { return 5000u + 70000u * static_cast<std::uint32_t>(k); }
    static std::uint16_t photo(int k) { return static_cast<std::uint16_t>(0x0100 + 50 * k); }
};

class Controller : public Model {
public:
    Controller(int station, bool extended, ErrorInjection errors = {});

    const State& state() const { return state_; }

    // The last data byte changed, the XOR check left as it was; the XOR check
    // made to fit again; the answer of station + 1 with a valid check.
    Bytes corrupt(Bytes answer) const override;
    Bytes seal(Bytes answer) const override;
    Bytes foreign(Bytes answer) const override;

protected:
    Scan scan(ByteView pending) const override;
    std::optional<Bytes> answer(ByteView request) override;
    // One relay, group, pattern, scene, event, smart and power relay changes
    // state, every dimmer level, motion byte and metering value moves up by one.
    void step() override;

private:
    Bytes reply(std::uint8_t command, const Bytes& data) const;
    Bytes error(std::uint8_t command, std::uint8_t code) const { return reply(command, {code}); }
    std::optional<Bytes> read(std::uint8_t command, ByteView data) const;
    std::optional<Bytes> write(std::uint8_t command, ByteView data);

    std::uint8_t station_;
    bool extended_;
    ErrorInjection errors_;
    std::mt19937_64 rng_;
    State state_;
    std::uint32_t steps_ = 0;  // added to every metering value
};

// The XOR block check over the bytes.
std::uint8_t xorCheck(ByteView bytes);

}  // namespace vxsim::jc2302
