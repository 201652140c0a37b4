// The device modules behind the GMPC-II master (GIMAC-IV, GIMAC-II Plus, DPR,
// GIPAM-115FI, GIPAM-115N, GIPAM-2200 F and T, WDC 3000): their reads in each
// device's layouts, their controls, the DPR and WDC 3000 setting panels and
// the WDC 3000 report.
//
// Every request of a module carries an inner sum over its command and
// parameters (but the DPR's parameterless reads and its plain control
// 20h x); a wrong inner sum, an unknown command or a control the device
// cannot carry out is refused: with the 21-byte six-pair error report (ID 3,
// code 0002h "illegal command" or, for an execute without its select, 0010h
// on the GIMACs and 0200h on the others; ID 4 for the inner sum), and on
// the WDC 3000, which has no report, with A1h and an error number (1
// command, 2 execution, 3 data).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "gmpc2_master.h"

namespace vxsim::gmpc2 {

// The setting panels a new station of the kind starts with (DPR, WDC3000).
void initModule(std::uint8_t number, Station& s);

// The answer of a module station to one complete request (nothing: silent).
std::optional<Bytes> moduleAnswer(std::uint8_t st, Station& s, ByteView request);

namespace module {

// What a layout text is filled from.  Layout letters: p, q the request's two
// parameter bytes echoed; x a spare 00h; S the next status byte; and the
// fields b byte, w word, d double word, f IEEE single, c packed-decimal byte,
// C packed-decimal word, t time of day (ms in the low 27 bits, a field of 3
// in the top five), T time of day in all 32 bits, s the text and its 00h.
// Field k of a layout (counting fields only) has a steady value from the
// station, the group (read address or panel) and k.
struct Source {
    std::uint8_t station = 0;
    unsigned step = 0;  // added to every value (a master whose values change every answer)
    unsigned group = 0;
    std::uint8_t p = 0, q = 0;
    std::array<std::uint8_t, 4> status {};
    std::string_view text;
};

void render(Bytes& out, std::string_view layout, const Source& source);

// The status bytes of read 0: the control point last carried out (FFh:
// none), the number of controls carried out, a kind's own byte (GIPAM-115N
// breaker 1 closed / 2 open, WDC 3000 outputs 0..7) and the number of
// commands (DPR panel 255, WDC 3000 resets, GIPAM-115N 19h commands).
std::array<std::uint8_t, 4> status(const Station& s);

// The answer to a read of the kind (command and its parameter bytes,
// between the length byte and the inner sum), or nothing when the command
// is no read of the kind.
std::optional<Bytes> read(std::uint8_t st, const Station& s, std::uint8_t command, ByteView params);

}  // namespace module
}  // namespace vxsim::gmpc2
