// A GMPC-II communication master with the devices behind it.
//
// Frame (requests and replies): FFh 00h, station, L, command, data (L - 1
// bytes), 8-bit sum of station .. last data byte; L + 5 bytes in all.  Bytes
// that cannot start a frame and frames with a wrong sum are thrown away; a
// request for a station that is not configured gets no answer.
//
// Each station is one device kind:
//   GIPAM    10h|r reads (status bytes at 6..19 for r = 0, three floats from 5
//            otherwise), 1Dh d extended reads (d = 0..3: packed-decimal setting
//            groups, others: three floats); breaker select 2Eh / execute 2Dh;
//            control output 20h a (answered); plain control 20h x (silent)
//   uRTU     10h|r (status bytes and two low-byte-first counters for r = 0,
//            four words otherwise); plain control 20h x (silent) sets outputs
//   uRTU2    10h|r, 1Dh d (six status bytes for r = 0, a byte and four
//            words otherwise); select 2Eh P B / execute 2Dh P B
//   GIMAC3   10h|r: three floats (r = 1..7), sub-code 80h with five words (r = 0);
//            1Dh p: setting page p (0, 1); 1Fh 80h|x: page x (80h five
//            words, 81h..83h thirteen bytes); 2Dh p ...: page write (silent);
//            20h a: reset (silent)
//   IMC2     10h|r: status (r = 0), three floats (1), bytes (2..7);
//            10h|r e with r >= 8: 1Dh e setting page e (0..2), 1Eh e
//            measurement groups (0, 1), bytes otherwise; 2Dh p ...: page
//            write (acknowledged); 20h op: motor (acknowledged)
//   PAM2000  10h|n D1 D2 inner-sum reads in the GIPAM-2000 layouts; control
//            20h 00h a, select 2Ah AAh a, execute 2Ah 00h a (reply: the
//            request's command); with an error report configured every
//            request is answered by the 21-byte report
// and the device modules (gmpc2_module_reads.cpp, gmpc2_module_writes.cpp):
//   GIMAC4, GIMAC2P, DPR, PAM115FI, PAM115N, PAM2200F, PAM2200T, WDC3000
//            every read of the device in its layouts; select/execute and
//            direct controls; DPR and WDC3000 setting panels; the WDC3000
//            report 1Ah; the six-pair error report for a refused command
// A positive acknowledgement is the nine-byte frame with command A0h; a
// refused command gets A1h and an error number.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gmpc2_link.h"
#include "model.h"

namespace vxsim::gmpc2 {

enum class Kind {
    Gipam, Urtu, Urtu2, Gimac3, Imc2, Pam2000,
    Gimac4, Gimac2Plus, Dpr, Pam115FI, Pam115N, Pam2200F, Pam2200T, Wdc3000,
};

// "GIPAM", "uRTU", ... (case ignored); nothing for an unknown text.
std::optional<Kind> kindFromName(std::string_view name);

struct ErrorReport {
    std::uint8_t id = 0;
    std::uint16_t code = 0;
};

struct Station {
    Kind kind = Kind::Gipam;
    std::optional<ErrorReport> report;  // PAM2000 and the modules: answer everything with this report
    // State the writes change and the reads show.
    bool breakerClosed = false;
    int selected = -1;                         // open flag of a pending breaker select, or uRTU2 data byte
    std::uint8_t outputs = 0;                  // control outputs (GIPAM-2, uRTU, uRTU2)
    std::uint8_t motor = 0;                    // IMC2 operation code last run
    std::uint16_t resets = 0;                  // GIMAC3 resets done
    std::array<std::uint8_t, 13> gimac3Page0 {};  // 01h 0Ah, five bytes, three words
    std::array<std::uint8_t, 10> gimac3Page1 {};  // word, word, float, word
    std::array<std::vector<std::uint8_t>, 3> imc2Pages;
    // Device modules.
    int lastPoint = -1;              // control point last carried out
    std::uint8_t operations = 0;     // controls carried out
    std::uint8_t commands = 0;       // DPR panel-255 commands, WDC3000 resets, GIPAM-115N 19h commands
    std::map<int, Bytes> panels;     // DPR and WDC3000 setting panels: the items as the device sends them
    unsigned step = 0;               // answers the master gave, when its values change every answer
};

// The parts of a "--stations" text "1:GIPAM,2:uRTU,..."; throws std::invalid_argument.
std::map<std::uint8_t, Kind> parseStations(std::string_view text);
// The kind names, comma-separated, as --stations takes them.
std::string kindNames();

class Master : public Model {
public:
    explicit Master(const std::map<std::uint8_t, Kind>& stations);

    // Every request to the station is answered with the report from now on.
    void setErrorReport(std::uint8_t station, ErrorReport report);
    const Station* station(std::uint8_t number) const;

    // The first data byte changed, the frame sum left as it was; the frame sum
    // made to fit again (an inner sum stays as it was); station + 100 with a good sum.
    Bytes corrupt(Bytes answer) const override;
    Bytes seal(Bytes answer) const override;
    Bytes foreign(Bytes answer) const override;

protected:
    Scan scan(ByteView pending) const override;
    std::optional<Bytes> answer(ByteView request) override;
    // Every station's measurements, counters and status bytes move up by one.
    void step() override {
        for (auto& entry : stations_) ++entry.second.step;
    }

private:
    std::map<std::uint8_t, Station> stations_;
};

}  // namespace vxsim::gmpc2
