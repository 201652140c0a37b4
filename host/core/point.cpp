#include "point.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vxhost {
namespace {

bool asciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

struct TypeRow {
    PointType type;
    std::string_view name;
    int registers;
};
constexpr std::array kTypes {
    TypeRow {PointType::Bool, "bool", 1},       TypeRow {PointType::Int16, "int16", 1},
    TypeRow {PointType::Uint16, "uint16", 1},   TypeRow {PointType::Int32, "int32", 2},
    TypeRow {PointType::Uint32, "uint32", 2},   TypeRow {PointType::Int64, "int64", 4},
    TypeRow {PointType::Float32, "float32", 2}, TypeRow {PointType::Float64, "float64", 4},
    TypeRow {PointType::String, "string", 0},
};

const TypeRow& typeRow(PointType type) { return kTypes[static_cast<std::size_t>(type)]; }

// The types a cell of each buffer may be read as, the buffer's own first: its
// bits (a 16- or 32-bit cell also as signed), a bool, and its number as a
// float (the faces then carry a scaled value as a float).
constexpr PointType kWordTypes[] {PointType::Uint16, PointType::Int16, PointType::Bool, PointType::Float32,
                                  PointType::Float64};
constexpr PointType kDwordTypes[] {PointType::Uint32, PointType::Int32, PointType::Bool, PointType::Float32,
                                   PointType::Float64};
constexpr PointType kFloatTypes[] {PointType::Float32, PointType::Float64, PointType::Bool};
constexpr PointType kStringTypes[] {PointType::String};
constexpr PointType kDoubleTypes[] {PointType::Float64, PointType::Float32, PointType::Bool};
constexpr PointType kInt64Types[] {PointType::Int64, PointType::Bool, PointType::Float64, PointType::Float32};

struct BufferRow {
    ValueKind kind;
    std::string_view name;
    std::span<const PointType> types;
};
constexpr std::array kBuffers {
    BufferRow {ValueKind::Word, "WORD", kWordTypes},       BufferRow {ValueKind::Dword, "DWORD", kDwordTypes},
    BufferRow {ValueKind::Float, "FLOAT", kFloatTypes},    BufferRow {ValueKind::String, "STRING", kStringTypes},
    BufferRow {ValueKind::Double, "DOUBLE", kDoubleTypes}, BufferRow {ValueKind::Int64, "INT64", kInt64Types},
};

constexpr std::array<std::string_view, 4> kTables {"hr", "ir", "coil", "di"};
constexpr std::array<std::string_view, 4> kOrders {"abcd", "cdab", "badc", "dcba"};

}  // namespace

std::string_view pointTypeName(PointType type) { return typeRow(type).name; }

std::optional<PointType> pointTypeByName(std::string_view name) {
    for (const TypeRow& row : kTypes)
        if (sameText(row.name, name)) return row.type;
    return std::nullopt;
}

std::span<const PointType> typesOfBuffer(ValueKind buffer) { return kBuffers[static_cast<std::size_t>(buffer)].types; }

std::optional<ValueKind> valueKindByName(std::string_view name) {
    for (const BufferRow& row : kBuffers)
        if (sameText(row.name, name)) return row.kind;
    return std::nullopt;
}

std::string_view modbusTableName(ModbusTable table) { return kTables[static_cast<std::size_t>(table)]; }

std::string_view registerOrderName(RegisterOrder order) { return kOrders[static_cast<std::size_t>(order)]; }

int registerCount(PointType type) { return typeRow(type).registers; }

std::string modbusPlaceText(const ModbusPlace& place, PointType type) {
    std::string text = std::string(modbusTableName(place.table)) + ":" + std::to_string(place.address);
    if (registerCount(type) > 1) text += ":" + std::string(registerOrderName(place.order));
    return text;
}

std::string pointNameProblem(std::string_view name) {
    if (name.empty()) return "a point needs a name";
    if (name.size() > kMaxPointName)
        return "name '" + std::string(name) + "' is longer than " + std::to_string(kMaxPointName) + " characters";
    for (char c : name)
        if (!asciiAlnum(c) && kPointNameMarks.find(c) == std::string_view::npos)
            return "name '" + std::string(name) + "' may hold only letters, digits, '_', '-', '.' and '/'";
    if (name.front() == '/' || name.back() == '/' || name.find("//") != std::string_view::npos)
        return "name '" + std::string(name) + "' may not start or end with '/' or hold '//' (an empty folder)";
    return {};
}

}  // namespace vxhost
