// Comma-separated values as a spreadsheet saves them: records of fields
// split by commas, a field in double quotes when it holds a comma, a quote
// (written twice) or a line break; records end with CR LF, LF or CR.  A
// UTF-8 byte-order mark at the start is dropped; text that is not UTF-8 is
// refused.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vxhost {

// A fault in the text; row() is the record it is in, counted from 1 as a
// spreadsheet numbers its rows.
class CsvError : public std::runtime_error {
public:
    CsvError(int row, const std::string& reason) : std::runtime_error(reason), row_(row) {}
    int row() const { return row_; }

private:
    int row_;
};

struct CsvRecord {
    int row = 0;  // 1 for the first record
    std::vector<std::string> fields;
};

// Every record of the text, blank ones included (a record of one empty
// field for an empty line), in order.
std::vector<CsvRecord> readCsv(std::string_view text);

// Whether the text is well-formed UTF-8 (no overlong forms, no surrogates).
bool isUtf8(std::string_view text);

}  // namespace vxhost
