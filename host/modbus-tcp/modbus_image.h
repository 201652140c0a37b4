// What the Modbus TCP server serves of one port: the WORD, DWORD and FLOAT
// cells as the port last stored them, which scan method stored each, how
// each scan method's last poll ended and whether the port's line is open.
// Kept from the poll records as they come (on the port's thread) and read by
// the server's thread; each call takes the image's lock for its own span.
//
// The register map:
//   coils (1) and discrete inputs (2)  N      WORD cell N, 1 when not 0
//   holding registers (3)              N      WORD cell N
//   input registers (4)                2N, 2N+1          FLOAT cell N (IEEE 754 single), N < 16384
//                                      32768+2N, +2N+1   DWORD cell N, N < 16384
// A 32-bit value's two registers are in the configured word order.
//
// No value is served that is not known fresh: an address no scan method
// stores answers exception 2; one whose scan method's last poll failed (or
// that has not been polled yet), or any address of a port whose line is
// lost, answers exception 0Bh.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "config.h"
#include "modbus_tcp_settings.h"
#include "poll_observer.h"
#include "reports.h"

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

class ModbusImage {
public:
    explicit ModbusImage(const PortConfig& config);

    void applyPoll(const PollReport& poll);
    void applyWrite(const WriteReport& write);
    void setLine(bool open);

    // A read of `count` addresses from `address` (the caller keeps them inside
    // 0 .. 65535); `out` has room for `count`.
    ModbusException readBits(unsigned address, unsigned count, std::uint8_t* out) const;
    ModbusException readHolding(unsigned address, unsigned count, std::uint16_t* out) const;
    ModbusException readInput(unsigned address, unsigned count, WordOrder order, std::uint16_t* out) const;

private:
    // A cell as served: its bits (a WORD, a DWORD, a FLOAT as single
    // precision) and the scan method that stored it; -1 for none.  Before a
    // scan method's first good poll, the cells its configuration names are
    // taken as its own (`stored` false), so that they answer 0Bh rather than 2
    // while the device has not answered; its first good poll lets go of those
    // it did not store.
    struct Cell {
        std::uint32_t bits = 0;
        int method = -1;
        bool stored = false;
    };
    static constexpr unsigned kPageCells = 256;
    using Page = std::array<Cell, kPageCells>;
    // One buffer's cells in pages made when first needed: a port names a few
    // ranges of its 65536 cells.
    struct Table {
        int size = 0;
        std::vector<std::unique_ptr<Page>> pages;
        Cell* make(int address);
        const Cell* find(unsigned address) const;
    };
    enum Served { Word, Dword, Float, kServed };
    struct Claim {
        Served table;
        int first;
        int count;
    };

    // Whether a cell may be served: exception 2 when unmapped, 0Bh when stale.
    ModbusException check(const Cell* cell) const;
    void store(const ValueChange& change, int method);

    // The cells are kept under the lock; a poll that changed none (the most
    // common at full speed) only sets its result and the line, without it.
    mutable std::mutex mutex_;
    std::array<Table, kServed> tables_;
    std::unique_ptr<std::atomic<int>[]> results_;  // each scan method's last result; 0 before its first poll
    std::size_t methods_ = 0;
    std::vector<bool> good_;    // whether it has had a good poll (the port's thread only)
    std::vector<Claim> claims_;  // by scan method
    std::atomic<bool> lineOpen_ {true};
};

}  // namespace vxhost
