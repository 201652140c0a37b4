#include "point_parse.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "config.h"
#include "csv.h"

namespace vxhost {
namespace {

enum class Column { Name, Buffer, Address, Type, Bit, Scale, Offset, Unit, Description, Deadband, Write, Modbus };
struct ColumnRow {
    Column column;
    std::string_view name;
    bool required;
};
constexpr std::array kColumns {
    ColumnRow {Column::Name, "name", true},        ColumnRow {Column::Buffer, "buffer", true},
    ColumnRow {Column::Address, "address", true},  ColumnRow {Column::Type, "type", false},
    ColumnRow {Column::Bit, "bit", false},         ColumnRow {Column::Scale, "scale", false},
    ColumnRow {Column::Offset, "offset", false},   ColumnRow {Column::Unit, "unit", false},
    ColumnRow {Column::Description, "description", false}, ColumnRow {Column::Deadband, "deadband", false},
    ColumnRow {Column::Write, "write", false},     ColumnRow {Column::Modbus, "modbus", false},
};
constexpr std::size_t kColumnCount = kColumns.size();

// A point's texts by column; nullopt: the column is not given.
using Fields = std::array<std::optional<std::string>, kColumnCount>;

constexpr std::size_t kMaxUnit = 32;
constexpr std::size_t kMaxDescription = 256;

[[noreturn]] void refuse(const std::string& reason) { throw std::invalid_argument(reason); }

std::string lowerText(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

const ColumnRow* findColumn(std::string_view name) {
    std::string key = lowerText(trim(name));
    for (const ColumnRow& row : kColumns)
        if (row.name == key) return &row;
    return nullptr;
}

std::string columnList() {
    std::string list;
    for (const ColumnRow& row : kColumns) list += (list.empty() ? "" : ", ") + std::string(row.name);
    return list;
}

std::string unknownColumn(std::string_view name) {
    return "unknown column '" + std::string(name) + "' (the columns are " + columnList() + ")";
}

// Words split at blanks; "..." keeps blanks (and "" is a quote) in a word.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                word += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) out.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) refuse("a '\"' is not closed");
    if (inWord) out.push_back(std::move(word));
    return out;
}

// Decimal digits, or hex digits after 0x; no sign, no blanks.
std::optional<unsigned long long> wholeNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    unsigned long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (text.empty() || ec != std::errc {} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// A decimal number with '.' as the point (a sign, a fraction, an exponent), finite.
double number(std::string_view column, std::string_view text) {
    std::string_view digits = !text.empty() && text.front() == '+' ? text.substr(1) : text;
    double v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (digits.empty() || ec != std::errc {} || end != digits.data() + digits.size() || !std::isfinite(v))
        refuse(std::string(column) + " '" + std::string(text) + "' is not a number (decimal, with '.' as the point)");
    return v;
}

void checkText(std::string_view column, const std::string& text, std::size_t most) {
    if (text.size() > most) refuse(std::string(column) + " is longer than " + std::to_string(most) + " bytes");
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            refuse(std::string(column) + " holds a control character (a line break?)");
}

std::string typeList(std::span<const PointType> types) {
    std::string list;
    for (std::size_t i = 0; i < types.size(); ++i)
        list += (i == 0 ? "" : i + 1 == types.size() ? " or " : ", ") + std::string(pointTypeName(types[i]));
    return list;
}

bool isNumberType(PointType t) { return t != PointType::Bool && t != PointType::String; }

PointDef pointOf(const Fields& f) {
    auto given = [&](Column c) -> const std::optional<std::string>& { return f[static_cast<std::size_t>(c)]; };
    auto text = [&](Column c) -> std::string {
        const auto& v = given(c);
        return v ? *v : std::string();
    };
    for (const ColumnRow& row : kColumns)
        if (row.required && text(row.column).empty())
            refuse("the point has no " + std::string(row.name) + " (name, buffer and address are needed)");

    PointDef p;
    p.name = text(Column::Name);
    if (std::string problem = pointNameProblem(p.name); !problem.empty()) refuse(problem);

    const std::string buffer = text(Column::Buffer);
    auto kind = valueKindByName(buffer);
    if (!kind) refuse("unknown buffer '" + buffer + "' (WORD, DWORD, FLOAT, STRING, DOUBLE or INT64)");
    p.buffer = *kind;

    const std::string address = text(Column::Address);
    auto cell = wholeNumber(address);
    if (!cell || *cell > 65535) refuse("address '" + address + "' is not a cell 0 .. 65535 (decimal, or hex after 0x)");
    p.address = static_cast<int>(*cell);

    const std::string bit = text(Column::Bit);
    if (!bit.empty()) {
        auto b = wholeNumber(bit);
        if (!b || *b > 15 || bit.starts_with("0x") || bit.starts_with("0X")) refuse("bit '" + bit + "' is not 0 .. 15");
        p.bit = static_cast<int>(*b);
    }

    const std::span<const PointType> fits = typesOfBuffer(p.buffer);
    const std::string type = text(Column::Type);
    if (type.empty()) {
        p.type = p.bit ? PointType::Bool : fits.front();
    } else {
        auto t = pointTypeByName(type);
        if (!t) refuse("unknown type '" + type + "' (bool, int16, uint16, int32, uint32, int64, float32, float64 or string)");
        p.type = *t;
    }
    if (std::find(fits.begin(), fits.end(), p.type) == fits.end())
        refuse("type " + std::string(pointTypeName(p.type)) + " does not fit a " + std::string(valueKindName(p.buffer)) +
               " cell (a " + std::string(valueKindName(p.buffer)) + " point is " + typeList(fits) + ")");
    if (p.bit && (p.type != PointType::Bool || p.buffer != ValueKind::Word))
        refuse("bit is for a bool point on a WORD cell, not for a " + std::string(pointTypeName(p.type)) + " on a " +
               std::string(valueKindName(p.buffer)) + " cell");

    if (const std::string s = text(Column::Scale); !s.empty()) {
        p.scale = number("scale", s);
        if (p.scale == 0) refuse("scale is 0: every value would be the offset");
        p.divisor = scaleDivisor(p.scale);
    }
    if (const std::string s = text(Column::Offset); !s.empty()) p.offset = number("offset", s);
    if (!isNumberType(p.type) && (p.scale != 1 || p.offset != 0))
        refuse("scale and offset are for number points, not for a " + std::string(pointTypeName(p.type)));
    if (const std::string s = text(Column::Deadband); !s.empty()) {
        p.deadband = number("deadband", s);
        if (p.deadband < 0) refuse("deadband '" + s + "' is negative");
        if (p.deadband != 0 && !isNumberType(p.type))
            refuse("deadband is for number points, not for a " + std::string(pointTypeName(p.type)));
    }

    p.unit = text(Column::Unit);
    checkText("unit", p.unit, kMaxUnit);
    p.description = text(Column::Description);
    checkText("description", p.description, kMaxDescription);

    if (const std::string w = text(Column::Write); !w.empty()) {
        if (p.type == PointType::String) refuse("a string point cannot be written");
        try {
            p.write = parsePointWrite(w);
        } catch (const WriteRefused& e) {
            refuse("write '" + w + "': " + e.what());
        }
    }
    if (const std::string m = text(Column::Modbus); !m.empty()) p.modbus = parseModbusPlace(m, p.type);
    return p;
}

// A spreadsheet's name of column index i (0: A, 26: AA).
std::string columnLetters(std::size_t i) {
    std::string s;
    for (++i; i > 0; i = (i - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (i - 1) % 26));
    return s;
}

}  // namespace

std::vector<std::string_view> pointColumnNames() {
    std::vector<std::string_view> names;
    for (const ColumnRow& row : kColumns) names.push_back(row.name);
    return names;
}

namespace {

struct ParsedWrite {
    WriteOperation operation = WriteOperation::Word;
    WriteTexts texts;
};

ParsedWrite parsedWrite(std::string_view text) {
    constexpr std::string_view form =
        "give 'word' or 'bit' and station=S address=A [kind=K] [mode=M] [trailing=T], as for write-word";
    std::vector<std::string> w;
    try {
        w = words(text);
    } catch (const std::invalid_argument& e) {
        throw WriteRefused(e.what());
    }
    if (w.empty()) throw WriteRefused(std::string(form));
    ParsedWrite out;
    const std::string operation = lowerText(w.front());
    if (operation == "word" || operation == "write-word") out.operation = WriteOperation::Word;
    else if (operation == "bit" || operation == "write-bit") out.operation = WriteOperation::Bit;
    else if (operation == "block" || operation == "write-block") throw WriteRefused("a point is set by a word or a bit write, not a block");
    else throw WriteRefused("'" + w.front() + "' is not a write: " + std::string(form));
    WriteTexts& t = out.texts;
    for (std::size_t i = 1; i < w.size(); ++i) {
        auto eq = w[i].find('=');
        if (eq == std::string::npos || eq == 0) throw WriteRefused("'" + w[i] + "' is not field=value: " + std::string(form));
        const std::string key = lowerText(w[i].substr(0, eq));
        std::optional<std::string>* field = key == "station"    ? &t.station
                                            : key == "address"  ? &t.address
                                            : key == "kind"     ? &t.kind
                                            : key == "mode"     ? &t.mode
                                            : key == "trailing" ? &t.trailing
                                                                : nullptr;
        if (key == "value") throw WriteRefused("the value is the point's own: leave value= out");
        if (!field) throw WriteRefused("unknown field '" + w[i].substr(0, eq) + "': " + std::string(form));
        if (*field) throw WriteRefused("field '" + key + "' given twice");
        *field = w[i].substr(eq + 1);
    }
    return out;
}

}  // namespace

PointWrite parsePointWrite(std::string_view text) {
    ParsedWrite parsed = parsedWrite(text);
    // The fields by the rules of every write, with a value that passes them.
    WriteTexts check = parsed.texts;
    check.value = "0";
    parseWrite(parsed.operation, check, WriteTarget {});
    return PointWrite {std::string(text), parsed.operation};
}

WriteTexts pointWriteTexts(const PointWrite& write) { return parsedWrite(write.text).texts; }

ModbusPlace parseModbusPlace(std::string_view text, PointType type) {
    constexpr std::string_view form = "hr:N, ir:N, coil:N or di:N (N 0 .. 65535), with :abcd, :cdab, :badc or :dcba "
                                      "for a 32- or 64-bit type";
    std::vector<std::string> parts;
    for (std::string_view rest = text;;) {
        auto colon = rest.find(':');
        parts.push_back(lowerText(trim(rest.substr(0, colon))));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    const std::string where = "modbus '" + std::string(text) + "': ";
    if (parts.size() < 2 || parts.size() > 3) refuse(where + "give " + std::string(form));
    ModbusPlace place;
    static constexpr std::array kTables {ModbusTable::HoldingRegister, ModbusTable::InputRegister, ModbusTable::Coil,
                                         ModbusTable::DiscreteInput};
    auto table = std::find_if(kTables.begin(), kTables.end(), [&](ModbusTable t) { return modbusTableName(t) == parts[0]; });
    if (table == kTables.end()) refuse(where + "'" + parts[0] + "' is not hr, ir, coil or di");
    place.table = *table;
    unsigned address = 0;
    auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), address);
    if (parts[1].empty() || ec != std::errc {} || end != parts[1].data() + parts[1].size() || address > 65535)
        refuse(where + "'" + parts[1] + "' is not an address 0 .. 65535 (decimal, counted from 0)");
    place.address = address;
    if (parts.size() == 3) {
        static constexpr std::array kOrders {RegisterOrder::Abcd, RegisterOrder::Cdab, RegisterOrder::Badc,
                                             RegisterOrder::Dcba};
        auto order = std::find_if(kOrders.begin(), kOrders.end(), [&](RegisterOrder o) { return registerOrderName(o) == parts[2]; });
        if (order == kOrders.end()) refuse(where + "'" + parts[2] + "' is not a word order (abcd, cdab, badc or dcba)");
        if (registerCount(type) < 2)
            refuse(where + "a word order is for the 32- and 64-bit types, not for a " + std::string(pointTypeName(type)));
        place.order = *order;
    }
    const bool bits = place.table == ModbusTable::Coil || place.table == ModbusTable::DiscreteInput;
    if (type == PointType::String) refuse(where + "a string point has no Modbus place");
    if (bits && type != PointType::Bool)
        refuse(where + "coil and di are for bool points; a " + std::string(pointTypeName(type)) + " goes in hr or ir");
    const unsigned count = static_cast<unsigned>(registerCount(type));
    if (place.address + count - 1 > 65535)
        refuse(where + "a " + std::string(pointTypeName(type)) + " takes " + std::to_string(count) +
               " registers: they run past 65535");
    // The Modbus TCP face serves each unit's status block there.
    constexpr unsigned kStatusBlock = 60000;
    if (place.table == ModbusTable::HoldingRegister && place.address + count - 1 >= kStatusBlock)
        refuse(where + "holding registers " + std::to_string(kStatusBlock) +
               " .. 65535 are the unit's status block on the Modbus TCP face");
    return place;
}

std::vector<PointDef> parsePointCsv(std::string_view text, const std::string& fileName) {
    std::vector<CsvRecord> records;
    try {
        records = readCsv(text);
    } catch (const CsvError& e) {
        throw ConfigError(fileName, e.row(), e.what());
    }
    if (records.empty()) throw ConfigError(fileName, 1, "the point list is empty: it needs a header row (" + columnList() + ")");

    // The header: each column's place, nullopt for a column without a name.
    const CsvRecord& header = records.front();
    std::vector<std::optional<Column>> columns;
    std::array<bool, kColumnCount> seen {};
    if (header.fields.size() == 1 && header.fields[0].find(';') != std::string::npos)
        throw ConfigError(fileName, 1, "the header is split by ';', not by commas: save the sheet as comma-separated CSV");
    for (const std::string& field : header.fields) {
        std::string_view name = trim(field);
        if (name.empty()) {
            columns.emplace_back();
            continue;
        }
        const ColumnRow* row = findColumn(name);
        if (!row) throw ConfigError(fileName, 1, unknownColumn(name));
        auto i = static_cast<std::size_t>(row->column);
        if (seen[i]) throw ConfigError(fileName, 1, "column '" + std::string(row->name) + "' given twice");
        seen[i] = true;
        columns.emplace_back(row->column);
    }
    for (const ColumnRow& row : kColumns)
        if (row.required && !seen[static_cast<std::size_t>(row.column)])
            throw ConfigError(fileName, 1, "no column '" + std::string(row.name) + "' (name, buffer and address are needed)");

    std::vector<PointDef> points;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& record = records[r];
        if (std::all_of(record.fields.begin(), record.fields.end(), [](const std::string& f) { return trim(f).empty(); }))
            continue;
        Fields fields;
        for (std::size_t i = 0; i < record.fields.size(); ++i) {
            std::string_view value = trim(record.fields[i]);
            if (i >= columns.size() || !columns[i]) {
                if (!value.empty())
                    throw ConfigError(fileName, record.row,
                                      "a value in column " + columnLetters(i) + ", which has no name in the header: '" +
                                          std::string(value) + "'");
                continue;
            }
            fields[static_cast<std::size_t>(*columns[i])] = std::string(value);
        }
        try {
            points.push_back(pointOf(fields));
        } catch (const std::invalid_argument& e) {
            throw ConfigError(fileName, record.row, e.what());
        }
        points.back().origin = PointOrigin {fileName, record.row};
    }
    return points;
}

PointDef parsePointLine(std::string_view value, const std::string& fileName, int line) {
    try {
        std::vector<std::string> w = words(value);
        if (w.empty()) refuse("a point line needs name=..., buffer=... and address=...");
        Fields fields;
        for (const std::string& word : w) {
            auto eq = word.find('=');
            if (eq == std::string::npos || eq == 0)
                refuse("'" + word + "' is not column=value (point = name=N buffer=B address=A ...)");
            const std::string key = word.substr(0, eq);
            const ColumnRow* row = findColumn(key);
            if (!row) refuse(unknownColumn(key));
            auto& field = fields[static_cast<std::size_t>(row->column)];
            if (field) refuse("'" + std::string(row->name) + "' given twice");
            field = std::string(trim(std::string_view(word).substr(eq + 1)));
        }
        PointDef p = pointOf(fields);
        p.origin = PointOrigin {fileName, line};
        return p;
    } catch (const std::invalid_argument& e) {
        throw ConfigError(fileName, line, e.what());
    }
}

}  // namespace vxhost
