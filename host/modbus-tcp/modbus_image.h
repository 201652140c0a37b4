// What the Modbus TCP server serves of a port: the status block of every
// port, and the cells of a port whose points have no Modbus place (a port
// with any serves its points instead: modbus_points.h).  The cells are its
// WORD, DWORD and FLOAT cells as the port last stored them (its published
// values), fresh while the scan method that stored each has its last poll
// good on an open line (its tally).  Read on the server's thread; each read takes the values'
// lock for its own span, and nothing is kept here but which cells the
// configuration gives each scan method.
//
// The register map:
//   coils (1) and discrete inputs (2)  N      WORD cell N, 1 when not 0
//   holding registers (3)              N      WORD cell N
//   input registers (4)                2N, 2N+1          FLOAT cell N (IEEE 754 single), N < 16384
//                                      32768+2N, +2N+1   DWORD cell N, N < 16384
// A 32-bit value's two registers are in the configured word order.
//
// The unit's status block, holding registers from 60000, always served (it
// takes the place of WORD cells 60000 on; a read is all of it or none):
//   60000             the line: 0 lost, 1 open, 2 not a terminal
//   60001             the scan methods
//   60002 .. 60009    reserved (exception 2)
//   60010 + 4m        scan method m's last result code (0 before its first poll)
//   60011 + 4m        seconds since its last good poll began (at most 65534; 65535: none yet)
//   60012 + 4m        its good polls, 60013 + 4m its failed polls (each modulo 65536)
//
// No value is served that is not known fresh: an address no scan method
// stores answers exception 2; one whose scan method's last poll failed (or
// that has not been polled yet), or any address of a port whose line is
// lost, answers exception 0Bh -- unless stale_after gives it S seconds: then
// a cell its scan method stored keeps being served until S seconds after
// the start of that method's last good poll.  Before a scan method's first good poll, the
// cells its configuration names are taken as its own, so that they answer
// 0Bh rather than 2 while the device has not answered; after it, those it
// did not store are no one's.  A cell only a write stored is the one its
// configuration gives it to.
#pragma once

#include <cstdint>
#include <vector>

#include "modbus_tcp_settings.h"
#include "port_handle.h"

namespace vxhost {

// The exception codes the server answers with (0: none, the values follow).
enum class ModbusException : std::uint8_t {
    None = 0,
    IllegalFunction = 0x01,
    IllegalAddress = 0x02,
    IllegalValue = 0x03,
    DeviceFailure = 0x04,
    GatewayPath = 0x0A,
    GatewayTarget = 0x0B,
};

// Input registers: FLOAT cells from 0, DWORD cells from 32768, two registers each.
inline constexpr unsigned kFloatInputBase = 0;
inline constexpr unsigned kDwordInputBase = 32768;
inline constexpr unsigned kLongCellsServed = 16384;
// The status block: holding registers from kStatusBase.
inline constexpr unsigned kStatusBase = 60000;
inline constexpr unsigned kStatusMethods = 10;  // scan method 0's first register, past the base
inline constexpr unsigned kStatusPerMethod = 4;

class ModbusImage {
public:
    // The port must outlive the image; staleAfter: seconds (stale_after).
    explicit ModbusImage(const PortHandle& port, int staleAfter = 0);

    // A read of `count` addresses from `address` (the caller keeps them inside
    // 0 .. 65535); `out` has room for `count`.
    ModbusException readBits(unsigned address, unsigned count, std::uint8_t* out) const;
    ModbusException readHolding(unsigned address, unsigned count, std::uint16_t* out) const;
    ModbusException readInput(unsigned address, unsigned count, WordOrder order, std::uint16_t* out) const;

    // The status block's registers address .. address+count-1, when the
    // read touches it (true, `e` set: 2 when it reaches past it or into its
    // reserved part); false when it does not.
    bool readStatus(unsigned address, unsigned count, std::uint16_t* out, ModbusException& e) const;

private:
    enum Served { Word, Dword, Float, kServed };
    // A cell as served: its bits (a WORD, a DWORD, a FLOAT as single
    // precision) and whether it may be: exception 2 or 0Bh when not.
    struct Slot {
        std::uint32_t bits = 0;
        ModbusException e = ModbusException::IllegalAddress;
    };
    struct Claim {
        Served table;
        int first;
        int count;
        int method;
    };

    // The cells first .. first+count-1 of a table, as served now.
    std::vector<Slot> slots(Served table, int first, int count) const;
    // The scan method whose cell the configuration makes it; -1 for none.
    int claimOf(Served table, int address) const;

    const PortHandle& port_;
    Clock::duration staleAfter_;
    std::vector<Claim> claims_;
};

}  // namespace vxhost
