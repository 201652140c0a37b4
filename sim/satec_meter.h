// The state of a simulated SATEC RPT091 meter, shared by its Modbus and ASCII forms.
//
// The meter is one register space of 16-bit Modbus addresses. Each register is a 32-bit
// cell: Modbus reads and writes its low 16 bits (a Modbus write sets the whole cell), the
// ASCII commands see it as a byte, word or double word by command. The measurement block
// (0100h..0134h) and the clock (1100h..1106h) are computed when read; the other areas are
// stored cells. Registers outside the areas below do not exist.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meter_clock.h"

namespace vxsim::satec {

enum class Access {
    Stored,       // plain cells, read and written
    ReadOnly,     // plain cells, writes refused
    Measurement,  // computed from the live measurements, writes refused
    Clock,        // the real-time clock fields
    Clear,        // write-only triggers: +1 clears the energy counters, +2 the maximum demands
};

struct Area {
    std::string_view name;
    std::uint16_t base;
    std::uint16_t count;
    Access access;
    std::uint32_t first;  // initial value of the first cell of a stored area
    std::uint32_t step;   // added for each further cell
};

// The register areas, in address order.
inline constexpr Area kAreas[] = {
    {"DEFINE", 0x0000, 120, Access::Stored, 0x0100, 1},
    {"MAP", 0x0078, 120, Access::Stored, 0x0100, 1},
    {"DATA", 0x0100, 53, Access::Measurement, 0, 0},
    {"SETUP", 0x0900, 15, Access::Stored, 0, 0},  // initial values: kSetupInit
    {"COMM", 0x0928, 5, Access::Stored, 1, 1},
    {"STATUS", 0x0A00, 5, Access::Stored, 0x01, 0},
    {"VER", 0x0A05, 1, Access::ReadOnly, 123, 0},
    {"OPTION", 0x0A06, 2, Access::Stored, 0, 1},
    {"ALARM", 0x0A10, 128, Access::Stored, 1000, 10},
    {"PULSE", 0x0B4C, 4, Access::Stored, 100, 100},
    {"AO", 0x0C4C, 48, Access::Stored, 0, 250},
    {"ACH", 0x0C7C, 42, Access::Stored, 4, 4},
    {"RELAY", 0x0CAC, 2, Access::Stored, 0, 0},
    {"DI", 0x0CDC, 4, Access::Stored, 0x05, 1},
    {"CLEAR", 0x0D4C, 3, Access::Clear, 0, 0},
    {"ESR", 0x0D7C, 22, Access::Stored, 0, 1},
    {"ASR", 0x0D92, 2, Access::Stored, 0, 0},
    {"RTC", 0x1100, 7, Access::Clock, 0, 0},
};

inline constexpr std::uint16_t kDataBase = 0x0100;
inline constexpr std::uint16_t kSetupBase = 0x0900;
inline constexpr std::uint16_t kStatusBase = 0x0A00;
inline constexpr std::uint16_t kVersion = 0x0A05;
inline constexpr std::uint16_t kPulseBase = 0x0B4C;
inline constexpr std::uint16_t kAoBase = 0x0C4C;
inline constexpr std::uint16_t kAchBase = 0x0C7C;
inline constexpr std::uint16_t kDiBase = 0x0CDC;
inline constexpr std::uint16_t kClearBase = 0x0D4C;
inline constexpr std::uint16_t kRtcBase = 0x1100;

// The basic-setup identifiers; identifier k is register 0900h + k. U14 is kept in tenths.
inline constexpr std::string_view kSetupIds[] = {"W40", "U14", "I17", "D11", "F47", "C12",
                                                 "S41", "R42", "Q51", "Q52", "Q53"};
inline constexpr std::size_t kSetupTenths = 1;
inline constexpr std::uint32_t kSetupInit[15] = {4, 2300, 5, 15, 50, 1, 0, 0, 100, 200, 300, 0, 0, 0, 0};

inline constexpr int kPulseChannels = 4;

enum class WriteResult { Ok, BadAddress, BadValue };

class Meter {
public:
    // frozen: the measurements and the clock stand still (deterministic tests).
    explicit Meter(bool frozen);

    const Area* areaOf(std::uint16_t reg) const;
    bool exists(std::uint16_t reg) const { return areaOf(reg) != nullptr; }

    // The 32-bit cell of a register (computed areas give their 16-bit register value).
    std::optional<std::uint32_t> read(std::uint16_t reg) const;
    WriteResult write(std::uint16_t reg, std::uint32_t value);

    // The measurement block: value of field k (0..46) in its natural unit.
    double measurement(std::size_t field) const;
    // Field k as the ASCII block shows it, exactly `width` characters.
    std::string measurementText(std::size_t field) const;

    // Clock fields: second, minute, hour, day, month, year mod 100, weekday (Sunday = 1).
    std::array<int, 7> clock() const;
    // Sets the clock from the first six fields (the weekday follows from the date).
    bool setClock(const std::array<int, 7>& fields);

    std::uint8_t pulseMode(int channel) const { return pulseMode_.at(static_cast<std::size_t>(channel)); }
    void setPulseMode(int channel, std::uint8_t mode) { pulseMode_.at(static_cast<std::size_t>(channel)) = mode; }

    void clearEnergy();
    void clearMaxDemand();

    // A frozen meter's measurements and clock move on by kStepSeconds.
    void advance() { clock_.step(kStepSeconds); }
    static constexpr double kStepSeconds = 37;

private:
    double elapsed() const;
    std::uint16_t dataRegister(std::size_t offset) const;

    MeterClock clock_;
    std::time_t clockBase_;  // broken-down clock as UTC seconds
    std::vector<std::uint32_t> cells_ = std::vector<std::uint32_t>(65536);
    std::array<std::uint8_t, kPulseChannels> pulseMode_ {};
    double clockSetAt_ = 0;
    double energyClearedAt_ = -1;  // < 0: never
    bool demandCleared_ = false;
};

// The measurement block's fields: width in the ASCII reply and how a field behaves.
enum class Quantity { Wave, Energy, MaxDemand };

struct MeasurementField {
    std::string_view name;
    int width;
    Quantity kind;
    double nominal;  // Wave: mean value; Energy: counter at start; MaxDemand: peak
    double spread;   // Wave: relative swing; Energy: growth per hour; MaxDemand: field of its demand
};

inline constexpr MeasurementField kFields[47] = {
    {"V1", 4, Quantity::Wave, 230.0, 0.01},       {"V2", 4, Quantity::Wave, 229.5, 0.01},
    {"V3", 4, Quantity::Wave, 230.6, 0.01},       {"I1", 5, Quantity::Wave, 12.50, 0.05},
    {"I2", 5, Quantity::Wave, 11.80, 0.05},       {"I3", 5, Quantity::Wave, 12.10, 0.05},
    {"kW1", 6, Quantity::Wave, 2.790, 0.05},      {"kW2", 6, Quantity::Wave, 2.600, 0.05},
    {"kW3", 6, Quantity::Wave, 2.700, 0.05},      {"PF1", 4, Quantity::Wave, 0.97, 0.005},
    {"PF2", 4, Quantity::Wave, 0.96, 0.005},      {"PF3", 4, Quantity::Wave, 0.97, 0.005},
    {"kW", 6, Quantity::Wave, 8.090, 0.05},       {"PF", 4, Quantity::Wave, 0.97, 0.005},
    {"kvar", 6, Quantity::Wave, 2.010, 0.05},     {"In", 5, Quantity::Wave, 0.60, 0.10},
    {"Hz", 4, Quantity::Wave, 50.00, 0.001},      {"kVA1", 6, Quantity::Wave, 2.875, 0.05},
    {"kVA2", 6, Quantity::Wave, 2.708, 0.05},     {"kVA3", 6, Quantity::Wave, 2.790, 0.05},
    {"kvar1", 6, Quantity::Wave, 0.700, 0.05},    {"kvar2", 6, Quantity::Wave, 0.650, 0.05},
    {"kvar3", 6, Quantity::Wave, 0.660, 0.05},    {"kVA", 6, Quantity::Wave, 8.373, 0.05},
    {"kWdmd", 6, Quantity::Wave, 7.950, 0.02},    {"kVAdmd", 6, Quantity::Wave, 8.200, 0.02},
    {"kWmax", 6, Quantity::MaxDemand, 9.870, 24}, {"kVAmax", 6, Quantity::MaxDemand, 10.15, 25},
    {"V12", 5, Quantity::Wave, 398.4, 0.01},      {"V23", 5, Quantity::Wave, 397.6, 0.01},
    {"V31", 5, Quantity::Wave, 399.1, 0.01},      {"Temp", 2, Quantity::Wave, 31.0, 0.03},
    {"kWh+", 6, Quantity::Energy, 1234.5, 8.09},  {"kWh-", 6, Quantity::Energy, 12.3, 0.0},
    {"THDV1", 4, Quantity::Wave, 2.10, 0.10},     {"THDV2", 4, Quantity::Wave, 2.30, 0.10},
    {"THDV3", 4, Quantity::Wave, 1.90, 0.10},     {"THDI1", 4, Quantity::Wave, 8.50, 0.10},
    {"THDI2", 4, Quantity::Wave, 9.10, 0.10},     {"THDI3", 4, Quantity::Wave, 7.80, 0.10},
    {"kVAh", 8, Quantity::Energy, 5678.90, 8.37}, {"kvarh+", 6, Quantity::Energy, 345.6, 2.01},
    {"kvarh-", 6, Quantity::Energy, 4.5, 0.0},    {"Vunb", 4, Quantity::Wave, 0.40, 0.20},
    {"Iunb", 4, Quantity::Wave, 3.20, 0.20},      {"Kfac", 4, Quantity::Wave, 1.30, 0.05},
    {"Crest", 4, Quantity::Wave, 1.41, 0.01},
};

// Modbus measurement registers 0100h + k: which field, its scale, and whether the
// register holds the high 16 bits of the scaled value.
struct DataRegister {
    int field;  // < 0: a constant
    double scale;
    bool high;
};

inline constexpr DataRegister kDataRegisters[53] = {
    {0, 10, false},    {1, 10, false},    {2, 10, false},    {3, 100, false},   {4, 100, false},
    {5, 100, false},   {6, 1000, false},  {7, 1000, false},  {8, 1000, false},  {9, 1000, false},
    {10, 1000, false}, {11, 1000, false}, {12, 1000, false}, {13, 1000, false}, {14, 1000, false},
    {15, 100, false},  {16, 100, false},  {17, 1000, false}, {18, 1000, false}, {19, 1000, false},
    {20, 1000, false}, {21, 1000, false}, {22, 1000, false}, {23, 1000, false}, {24, 1000, false},
    {25, 1000, false}, {26, 1000, false}, {27, 1000, false}, {28, 10, false},   {29, 10, false},
    {30, 10, false},   {31, 1, false},    {32, 10, false},   {33, 10, false},   {34, 100, false},
    {35, 100, false},  {36, 100, false},  {37, 100, false},  {38, 100, false},  {39, 100, false},
    {40, 10, false},   {41, 10, false},   {42, 10, false},   {43, 100, false},  {44, 100, false},
    {45, 100, false},  {46, 100, false},  {32, 10, true},    {33, 10, true},    {40, 10, true},
    {41, 10, true},    {42, 10, true},    {-1, 15, false},
};

// Right-aligned decimal text of exactly `width` characters with as many decimals (up to
// three) as fit; an integer part too wide for the field keeps its low digits. Always '.'.
std::string fitDecimal(double value, int width);

}  // namespace vxsim::satec
