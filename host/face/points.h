// A port's points as every face serves them: the plant's values, each named,
// typed and scaled from one cell, with its unit and quality.  The list is
// fixed for the port's life (PointInfo, from its point list or generated
// from its scan methods); after each poll the port's thread resolves the
// points of the scan method that polled and publishes them here (PointReading),
// before the tally that makes the poll known, so a face that hears the poll
// reads its points resolved.
//
// Quality, as OPC-minded SCADAs take it:
//   good   the last poll of its scan method stored its value;
//   stale  that poll failed, or the port's line is lost: the last good value,
//          its time and the reason stay;
//   bad    never polled good.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "values.h"
#include "write.h"

namespace vxhost {

// The type of a point's value: how its cell's bits are read and how the
// faces carry it (Modbus TCP in registers of that type).
enum class PointType { Bool, Int16, Uint16, Int32, Uint32, Int64, Float32, Float64, String };

// The Modbus TCP tables a point may be served in.
enum class ModbusTable { HoldingRegister, InputRegister, Coil, DiscreteInput };

// How a 32- or 64-bit value lies in its 16-bit registers, its bytes named
// a b c d ... from the most significant: abcd high word first, each word
// high byte first (the default); cdab the words in the other order; badc
// the bytes of each word swapped; dcba both (the bytes from the least
// significant).  For 64 bits: abcd is AB CD EF GH, cdab GH EF CD AB,
// badc BA DC FE HG, dcba HG FE DC BA.
enum class RegisterOrder { Abcd, Cdab, Badc, Dcba };

// A point's place on the Modbus TCP face: `hr:N`, `ir:N`, `coil:N`, `di:N`,
// with `:abcd` ... for the 32- and 64-bit types.  N is the protocol's
// address, counted from 0.
struct ModbusPlace {
    ModbusTable table = ModbusTable::HoldingRegister;
    unsigned address = 0;
    RegisterOrder order = RegisterOrder::Abcd;
    bool operator==(const ModbusPlace&) const = default;
};

// A point's engineering value: a bool, a whole number (an integer type
// with scale 1 and offset 0), a number, or a text.
using PointValue = std::variant<bool, std::int64_t, double, std::string>;

enum class PointQuality { Good, Stale, Bad };
std::string_view pointQualityName(PointQuality quality);  // "good", "stale", "bad"

// The value as a face shows it: true/false, a whole number, the shortest
// decimal that reads back as the number, the text.
std::string pointValueText(const PointValue& value);

// A point as the faces know it.
struct PointInfo {
    std::string name;  // unique in the port; '/' groups points in folders
    PointType type = PointType::Uint16;
    std::string typeName;  // "float32"
    ValueKind buffer = ValueKind::Word;  // its cell
    int address = 0;
    std::optional<int> bit;  // a bool from one bit of a WORD cell
    double scale = 1;
    double offset = 0;
    std::string unit;
    std::string description;
    double deadband = 0;  // the change that counts as new for a face reporting by exception
    bool writable = false;
    std::optional<ModbusPlace> modbus;
    std::string modbusText;  // "hr:10", "ir:0:cdab"; empty without a place
    bool generated = false;  // named from its scan method, not from a point list
    std::vector<int> methods;  // the scan methods (indexes) that store its cell
    bool operator==(const PointInfo&) const = default;
};

// A point as its port's thread last resolved it.
struct PointReading {
    PointQuality quality = PointQuality::Bad;
    std::optional<PointValue> value;  // the last good value; none while bad
    Clock::time_point goodTime {};    // when the poll that gave it began
    std::string reason;               // why stale (or still bad); empty while good
    long cycle = 0;                   // the cycle of the poll that resolved it last (0: none yet)
    Clock::time_point time {};        // when that poll began
    // True when the value counts as new for a face that reports by exception
    // (the first good value, good again, or a change beyond the deadband),
    // as of the poll that resolved it last.
    bool changed = false;
};

// A point's Modbus registers: `count` words (1 for bool, int16 and uint16, 2
// for the 32-bit types, 4 for the 64-bit ones, 0 for a string), the value in
// the point's type and word order; a whole type takes it rounded to the
// nearest and held to the type's range.
struct RegisterImage {
    std::array<std::uint16_t, 4> words {};
    int count = 0;
    bool operator==(const RegisterImage&) const = default;
};
RegisterImage pointRegisters(const PointInfo& point, const PointValue& value);
// The engineering value that registers in the point's type and word order
// hold (a write through them); registers.size() must be its count.
double pointRegistersValue(const PointInfo& point, std::span<const std::uint16_t> registers);

// A port's points: the list and what its thread last published of each.
class PortPoints {
public:
    // Makes the write that sets point `index` to an engineering value,
    // checked by the port's rules; throws WriteRefused.
    using WriteMaker = std::function<WriteRequest(std::size_t index, double value)>;

    explicit PortPoints(std::vector<PointInfo> list = {}, WriteMaker writes = {});
    ~PortPoints();
    PortPoints(const PortPoints&) = delete;
    PortPoints& operator=(const PortPoints&) = delete;

    // Fixed for the port's life, in the point list's order.
    const std::vector<PointInfo>& list() const { return list_; }
    std::size_t size() const { return list_.size(); }
    // The index of a point by its name; nullopt for none.
    std::optional<std::size_t> find(std::string_view name) const;

    // What was last published of one point, or of all (in the list's order).
    PointReading read(std::size_t index) const;
    std::vector<PointReading> readAll() const;
    // Calls `at(index, reading)` for each point under the lock: `at` must
    // return at once.
    void read(const std::function<void(std::size_t, const PointReading&)>& at) const;

    // The write that sets the point of that name to `value` (engineering
    // units): (value - offset) / scale to its cell, checked by the port's
    // rules.  WriteRefused for an unknown or read-only point, or a value its
    // type cannot carry.  Submit it as any write (FaceRun::submit).
    WriteRequest writeRequest(std::string_view name, double value) const;

    // On the port's thread: the points a poll resolved, by index.
    void publish(std::span<const std::pair<std::size_t, PointReading>> readings);

private:
    std::vector<PointInfo> list_;
    WriteMaker writes_;
    struct Store;
    std::unique_ptr<Store> store_;
};

}  // namespace vxhost
