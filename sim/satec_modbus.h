// The SATEC RPT091 meter in its Modbus RTU form: function 3 reads holding registers,
// function 6 writes one register, other functions get exception 01.
//
// Exceptions: 01 illegal function; 03 for a read count of 0 or above the limit, and for
// a write value the register cannot take (a clock field out of range, the CLEAR trigger
// register 0D4Ch itself); 02 for a register outside the image, a read running past it, or a
// write to a read-only register (measurements, version).
// Read limit: 125 registers, but reads that start in the DIRECT/VARIABLE window below
// 0100h (the DEFINE and MAP registers, where those kinds land with their base 0) may be
// up to 250 long; the byte count of such a reply holds the low 8 bits of 2 x count.
// Requests for another station are ignored; station 0 (broadcast) writes but never answers.
// A request with a bad CRC gets no answer.
#pragma once

#include "model.h"
#include "satec_meter.h"

namespace vxsim::satec {

inline constexpr int kMaxRead = 125;
inline constexpr int kMaxLongRead = 250;
inline constexpr std::uint16_t kLongReadWindowEnd = 0x0100;

class ModbusForm : public Model {
public:
    ModbusForm(Meter& meter, int station) : meter_(meter), station_(static_cast<std::uint8_t>(station)) {}

    // The last data byte changed (an exception: its code), the CRC left as it was.
    Bytes corrupt(Bytes answer) const override;
    Bytes seal(Bytes answer) const override;
    Bytes foreign(Bytes answer) const override;

protected:
    Scan scan(ByteView pending) const override;
    std::optional<Bytes> answer(ByteView request) override;
    void step() override { meter_.advance(); }

private:
    Bytes exception(std::uint8_t function, std::uint8_t code) const;
    Bytes readRegisters(ByteView request) const;
    std::optional<Bytes> writeRegister(ByteView request, bool reply);

    Meter& meter_;
    std::uint8_t station_;
};

}  // namespace vxsim::satec
