// The register map of a port whose points have Modbus places (the point
// list's `modbus` column): each such point served where its place says, in
// its type and word order, its engineering value (pointRegisters: a whole
// type takes it rounded to the nearest and held to the type's range; float32
// IEEE 754 single in 2 registers, float64 and int64 in 4; a bool 0 or 1 in a
// register, or a coil or discrete input).  Such a port's unit serves nothing
// else but its status block (holding registers from 60000, modbus_image.h):
// a port without any place keeps the cell map.
//
// A read must cover whole points: one that starts or ends inside a point's
// registers, or takes in an address no point has (a gap between points, or
// past the last), is refused with exception 2.  A point whose value is not
// fresh (its quality not good, or its port's line lost) answers 0Bh, unless
// stale_after gives it S seconds: its last good value is then served until S
// seconds after the start of the poll that gave it.  A point never polled
// good is 0Bh.  2 wins over 0Bh.
//
// A write (holding registers: functions 6 and 16; coils: 5 and 15) must
// cover whole points, each one writable (its `write` column), else
// exception 2; each point's value is taken from its registers in its type
// and word order (a bool register 0 or 1; a coil FF00h or 0) and made into
// the point's write by the port's rules (PortPoints::writeRequest), a value
// they refuse being exception 3.  The writes run in order on the port's
// thread; the first that fails ends them.  A point written reads back what
// was written until a good poll of its scan method brings a new value (a
// failed one brings none): the device has taken the value, and the SCADA
// that checks its write by reading it back sees it at once rather than the
// value from before the write.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "modbus_image.h"
#include "port_handle.h"
#include "run.h"

namespace vxhost {

// What the unit remembers of the points written through it: the registers
// written, and the time of the point's last good poll when the write ran (a
// good poll after it brings the device's value; a failed one brings none).  Shared with the writes on their way,
// which may end after a reload took the unit away.
class ModbusWritten {
public:
    explicit ModbusWritten(std::size_t points) : written_(points) {}
    void remember(std::size_t point, const RegisterImage& image, Clock::time_point lastGood);
    // The registers written, while no good poll of the point came after the write.
    std::optional<RegisterImage> since(std::size_t point, Clock::time_point lastGood) const;

private:
    struct Entry {
        RegisterImage image;
        Clock::time_point lastGood;
    };
    mutable std::mutex mutex_;
    std::vector<std::optional<Entry>> written_;
};

// A write through points: the port's writes, one per point, in order.
struct ModbusPointWrite {
    std::vector<WriteRequest> requests;
    std::vector<std::size_t> points;     // the point each request sets
    std::vector<RegisterImage> images;   // the registers written to it
    const PortPoints* portPoints = nullptr;
    std::shared_ptr<ModbusWritten> written;

    // On the port's thread once the writes ran: each that ended with result 1
    // is read back from now on.
    void ran(const WriteAnswer& answer) const;

    // The job that runs the writes.  Made from this port's points (their
    // scale, their write) and read back into this port's map, it runs on this
    // port or not at all: a reload that makes the port anew before it begins
    // answers it "not run: the port changed" rather than carry it over.
    WriteJob job(std::chrono::milliseconds timeout) const;
};

class ModbusPoints {
public:
    // The port must outlive the map; staleAfter: seconds (stale_after).
    explicit ModbusPoints(const PortHandle& port, int staleAfter = 0);

    // Whether some point has a place: the unit then serves its points.
    bool served() const { return served_; }
    // Whether some point with a place takes writes.
    bool writable() const { return writable_; }

    // A read of `count` registers (hr, ir) or bits (coil, di) from `address`
    // (the caller keeps them inside 0 .. 65535); `out` has room for `count`.
    ModbusException readRegisters(ModbusTable table, unsigned address, unsigned count, std::uint16_t* out) const;
    ModbusException readBits(ModbusTable table, unsigned address, unsigned count, std::uint8_t* out) const;

    // The writes of registers (holding) or coils (each 0 or 1) from
    // `address`; exception 2 or 3 and `out` as it was when refused.
    ModbusException writeRegisters(unsigned address, std::span<const std::uint16_t> values, ModbusPointWrite& out) const;
    ModbusException writeCoils(unsigned address, std::span<const std::uint8_t> values, ModbusPointWrite& out) const;

private:
    struct Place {
        unsigned first;
        unsigned count;
        std::size_t point;
    };
    // The places in `table` that the addresses cover, each whole, in order;
    // exception 2 when an address is no point's or a point is cut.
    ModbusException covered(ModbusTable table, unsigned address, unsigned count, std::vector<const Place*>& out) const;
    // The point's registers as served now; 0Bh when not fresh.
    ModbusException served(std::size_t point, RegisterImage& image) const;
    ModbusException write(ModbusTable table, unsigned address, unsigned count,
                          const std::function<RegisterImage(const Place&, unsigned offset)>& registers,
                          ModbusPointWrite& out) const;

    const PortHandle& port_;
    Clock::duration staleAfter_;
    std::vector<Place> places_[4];  // by table (ModbusTable), in address order
    bool served_ = false;
    bool writable_ = false;
    std::shared_ptr<ModbusWritten> written_;
};

}  // namespace vxhost
