// The values a port's plug-in stores, as every face sees them: the six
// buffers (WORD, DWORD, FLOAT, STRING, DOUBLE, INT64), a cell's value and a
// change of one cell.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vxhost {

// The times of polls and values: the wall clock.
using Clock = std::chrono::system_clock;

enum class ValueKind { Word, Dword, Float, String, Double, Int64 };
inline constexpr std::size_t kValueKindCount = 6;

// Name of a buffer kind as printed ("WORD", "DWORD", ...).
inline constexpr std::array<std::string_view, kValueKindCount> kValueKindNames {"WORD",   "DWORD",  "FLOAT",
                                                                               "STRING", "DOUBLE", "INT64"};
constexpr std::string_view valueKindName(ValueKind kind) { return kValueKindNames[static_cast<std::size_t>(kind)]; }

// The longest text a STRING cell keeps (the host's text buffers hold 1000 bytes).
inline constexpr std::size_t kMaxStringLength = 999;

// One cell value: WORD and DWORD as unsigned, INT64 signed, FLOAT and DOUBLE
// as double, STRING as text.
using Value = std::variant<std::uint64_t, std::int64_t, double, std::string>;

struct ValueChange {
    ValueKind kind;
    int address;
    Value value;
};

}  // namespace vxhost
