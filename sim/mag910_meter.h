// A simulated MAG910 magnetic flow meter on its ASCII command line.
//
// Request: "#", station as two hex digits (station mode only), the command
// letters, then "?" for a query or the value text of a setting, CR.
// Answer:  ">", the same station (station mode only), the text, CR.
// A request for another station, or one that is not framed, gets no answer.
//
// Every query of the meter's command list is answered, numbers right-aligned
// in fields of at least six characters; the time as hh:mm:ss, the date as
// dd.mm.yyyy, the extremes as "value,hh:mm dd.mm.yyyy" and the input status
// as a comma-separated list.  Settings written are read back; the clock and
// calendar follow FTM and FDT writes; CLRMM restarts the extremes, DCLR the
// totalisers, CLRAV the average.  A write is acknowledged by echoing its
// line.  Unknown commands and unreadable values are answered "ERR".
#pragma once

#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <string_view>

#include "meter_clock.h"
#include "model.h"

namespace vxsim::mag910 {

class Meter : public Model {
public:
    // station 0..255; noStation: the line carries no station at all; frozen:
    // measurements and clock stand still (Friday 15 March 2024, 12:30:45).
    Meter(int station, bool noStation, bool frozen);

    // The line has no checksum, so a changed digit could not be told from a
    // value: a spoiled answer loses its CR terminator instead.
    Bytes corrupt(Bytes answer) const override;
    // The answer as the meter of the next station would send it.  Without a
    // station on the line nothing tells two meters apart: the answer is unchanged.
    Bytes foreign(Bytes answer) const override;

    // The text a query is answered with (no framing), or "ERR".
    std::string query(std::string_view command) const;

protected:
    Scan scan(ByteView pending) const override;
    std::optional<Bytes> answer(ByteView request) override;
    // A frozen meter's measurements and clock move on by 37 s, its maximum
    // flow rises and its status flags turn by one.
    void step() override;

private:
    enum class Kind { Integer, Fixed, Unit, Time, Date, Action };

    bool applyWrite(std::string_view command, std::string_view value);
    Bytes frame(int station, std::string_view text) const;
    double elapsed() const;
    double flow() const;
    std::time_t clockNow() const;

    int station_;
    bool noStation_;
    MeterClock clock_;
    std::time_t clockBase_;        // the meter's clock when its time began (as UTC fields)
    std::map<std::string, long> integers_;
    std::map<std::string, double> fixed_;
    std::map<std::string, std::string> units_;
    double maxFlow_ = 0, minFlow_ = 0;
    std::time_t maxAt_ = 0, minAt_ = 0;
    double positive_ = 0, negative_ = 0;  // totaliser offsets after DCLR
    unsigned statusFlags_ = 0x109;        // ISR: flag k is bit k of twelve
};

}  // namespace vxsim::mag910
