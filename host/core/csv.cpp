#include "csv.h"

namespace vxhost {

bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        unsigned code = length == 1 ? c : length == 2 ? c & 0x1Fu : length == 3 ? c & 0x0Fu : c & 0x07u;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        constexpr unsigned kLeast[] {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::vector<CsvRecord> readCsv(std::string_view text) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    const std::size_t n = text.size();
    std::vector<CsvRecord> records;
    std::size_t i = 0;
    for (int row = 1; i < n; ++row) {
        CsvRecord record {row, {}};
        for (;;) {
            std::string field;
            if (i < n && text[i] == '"') {
                // Quoted: up to the quote that is not doubled; commas and
                // line breaks inside are the field's.
                for (++i;; ++i) {
                    if (i >= n) throw CsvError(row, "a quoted field is not closed (a '\"' is missing)");
                    if (text[i] != '"') {
                        field += text[i];
                    } else if (i + 1 < n && text[i + 1] == '"') {
                        field += '"';
                        ++i;
                    } else {
                        ++i;
                        break;
                    }
                }
                if (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n')
                    throw CsvError(row, "text after the closing '\"' of a quoted field (a quote inside a field is "
                                        "written twice: \"\")");
            } else {
                for (; i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n'; ++i) {
                    if (text[i] == '"')
                        throw CsvError(row, "a '\"' inside a field that does not start with one (put the field in "
                                            "quotes and write the quote twice)");
                    field += text[i];
                }
            }
            if (!isUtf8(field)) throw CsvError(row, "the row is not UTF-8 text (save the sheet as CSV UTF-8)");
            record.fields.push_back(std::move(field));
            if (i < n && text[i] == ',') {
                ++i;
                continue;
            }
            break;
        }
        // The line end: CR LF, LF or CR.
        if (i < n && text[i] == '\r') {
            ++i;
            if (i < n && text[i] == '\n') ++i;
        } else if (i < n && text[i] == '\n') {
            ++i;
        }
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace vxhost
