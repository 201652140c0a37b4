// Which cells a scan method's polls store, as each of the four plug-ins tells
// a host (ProtocolGetMethodCells), over the plug-ins loaded as a host loads
// them: the expected cells are written out by hand from each device's reply
// layouts, block limits and store rules.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "PluginHost.h"

namespace vxtest {
namespace {

// The cells as "WORD[0..9] FLOAT[7]", in the order WORD, DWORD, FLOAT,
// STRING, DOUBLE, INT64; a range whose count is only the most a reply can
// bring ends in '*'.
std::string CellsText(const VxMethodCells& cells) {
    struct Named {
        int buffer;
        const char* name;
    };
    constexpr Named kOrder[] = {{VX_BUFFER_WORD, "WORD"},     {VX_BUFFER_DWORD, "DWORD"},   {VX_BUFFER_FLOAT, "FLOAT"},
                                {VX_BUFFER_STRING, "STRING"}, {VX_BUFFER_DOUBLE, "DOUBLE"}, {VX_BUFFER_INT64, "INT64"}};
    std::string text;
    for (const Named& n : kOrder) {
        const VxCells& c = cells.buffers[n.buffer];
        if (c.count == 0) continue;
        if (!text.empty()) text += " ";
        text += std::string(n.name) + "[" + std::to_string(c.first);
        if (c.count > 1) text += ".." + std::to_string(static_cast<unsigned long long>(c.first) + c.count - 1);
        text += c.upTo ? "]*" : "]";
    }
    return text;
}

struct CellsRow {
    const char* name;
    const char* path;
    const char* option;
    ScanMethod method;
    const char* cells;
};

// .valueType: 0 WORD, 1 FLOAT, 2 DWORD, 3 STRING, 4 DOUBLE, 5 INT64.
const CellsRow kCells[] = {
    // SATEC RPT091, Modbus form: the value type's buffer, the read size kept
    // within the kind's block from its address, then to 125 registers; a kind
    // without a block keeps its size, and an address past the block's end
    // leaves the size as it is.
    {"SatecModbusData", VX_PLUGIN_SATEC, "1", {.kind = "DATA", .size = 10, .buf = 0}, "WORD[0..9]"},
    {"SatecModbusBlockEnd", VX_PLUGIN_SATEC, "1", {.kind = "DATA", .address = 50, .size = 10, .buf = 0}, "WORD[0..2]"},
    {"SatecModbus125", VX_PLUGIN_SATEC, "1,7", {.kind = "ALARM", .size = 200, .buf = 0, .valueType = 2}, "DWORD[0..124]"},
    {"SatecModbusNoBlock", VX_PLUGIN_SATEC, "1", {.kind = "DIRECT", .size = 200, .buf = 0, .valueType = 1},
     "FLOAT[0..199]"},
    {"SatecModbusPastBlock", VX_PLUGIN_SATEC, "1", {.kind = "ALARM", .address = 130, .size = 10, .buf = 0}, "WORD[0..9]"},
    {"SatecModbusHigh", VX_PLUGIN_SATEC, "1", {.kind = "STATUS", .size = 8, .buf = 65530}, "WORD[65530..65537]"},
    // ASCII form: WORD, DWORD and FLOAT at once, whatever the value type: the
    // fixed layouts' values, or the list items asked for (within the kind's
    // ASCII block, then its largest read).
    {"SatecAsciiData", VX_PLUGIN_SATEC, "", {.kind = "DATA", .size = 10, .buf = 0, .valueType = 4},
     "WORD[0..46] DWORD[0..46] FLOAT[0..46]"},
    {"SatecAsciiClock", VX_PLUGIN_SATEC, "0", {.kind = "RTC", .size = 3, .buf = 200},
     "WORD[200..206] DWORD[200..206] FLOAT[200..206]"},
    {"SatecAsciiAnalog", VX_PLUGIN_SATEC, "", {.kind = "ach", .size = 1, .buf = 5}, "WORD[5..8] DWORD[5..8] FLOAT[5..8]"},
    {"SatecAsciiPulse", VX_PLUGIN_SATEC, "", {.kind = "PULSE", .size = 9, .buf = 0}, "WORD[0..2] DWORD[0..2] FLOAT[0..2]"},
    {"SatecAsciiDirectCap", VX_PLUGIN_SATEC, "", {.kind = "DIRECT", .size = 50, .buf = 0},
     "WORD[0..29] DWORD[0..29] FLOAT[0..29]"},
    {"SatecAsciiReadsDI", VX_PLUGIN_SATEC, "", {.kind = "DIREC", .size = 50, .buf = 0},
     "WORD[0..1] DWORD[0..1] FLOAT[0..1]"},
    {"SatecAsciiReadsData", VX_PLUGIN_SATEC, "", {.kind = "ALARMS", .size = 5, .buf = 0},
     "WORD[0..46] DWORD[0..46] FLOAT[0..46]"},
    {"SatecAsciiReadsRelay", VX_PLUGIN_SATEC, "", {.kind = "reset", .size = 2, .buf = 0},
     "WORD[0..1] DWORD[0..1] FLOAT[0..1]"},
    {"SatecAsciiAlarmBlock", VX_PLUGIN_SATEC, "", {.kind = "ALARM", .address = 90, .size = 10, .buf = 0},
     "WORD[0..5] DWORD[0..5] FLOAT[0..5]"},
    {"SatecAsciiEsrBlock", VX_PLUGIN_SATEC, "", {.kind = "ESR", .size = 10, .buf = 0}, "WORD[0..3] DWORD[0..3] FLOAT[0..3]"},
    // MAG910: the numbers of the command's reply in WORD, DWORD and FLOAT,
    // the reply text in STRING at B; the read size plays no part.
    {"Mag910Single", VX_PLUGIN_MAG910, "", {.kind = "rfl", .size = 4, .buf = 7, .valueType = 1},
     "WORD[7] DWORD[7] FLOAT[7] STRING[7]"},
    {"Mag910Time", VX_PLUGIN_MAG910, "", {.kind = "FTM", .buf = 10}, "WORD[10..12] DWORD[10..12] FLOAT[10..12] STRING[10]"},
    {"Mag910Stamp", VX_PLUGIN_MAG910, "1", {.kind = "RMX", .buf = 65533},
     "WORD[65533..65538] DWORD[65533..65538] FLOAT[65533..65538] STRING[65533]"},
    {"Mag910List", VX_PLUGIN_MAG910, "", {.kind = "ISRX", .buf = 0}, "WORD[0..9] DWORD[0..9] FLOAT[0..9] STRING[0]"},
    {"Mag910ItBeforeIsr", VX_PLUGIN_MAG910, "", {.kind = "ITSR", .buf = 0}, "WORD[0] DWORD[0] FLOAT[0] STRING[0]"},
    {"Mag910Unknown", VX_PLUGIN_MAG910, "", {.kind = "XYZ", .buf = 3}, "WORD[3] DWORD[3] FLOAT[3] STRING[3]"},
    // JC-2302: the value type's buffer, as many values as a reply of N <= 255
    // data bytes brings: 10-bit groups 204, bytes 255, 16-bit values 127,
    // 32-bit values 63; the read size plays no part.
    {"Jc2302Relay", VX_PLUGIN_JC2302, "", {.kind = "RELAY", .size = 10, .buf = 0}, "WORD[0..203]*"},
    {"Jc2302Lamp", VX_PLUGIN_JC2302, "1", {.kind = "LAMP", .size = 10, .buf = 0}, "WORD[0..203]*"},
    {"Jc2302Dim", VX_PLUGIN_JC2302, "", {.kind = "dim", .size = 64, .buf = 100, .valueType = 1}, "FLOAT[100..354]*"},
    {"Jc2302Volt", VX_PLUGIN_JC2302, "", {.kind = "VOLT", .size = 1, .buf = 0, .valueType = 5}, "INT64[0..126]*"},
    {"Jc2302Energy", VX_PLUGIN_JC2302, "", {.kind = "ENERGY", .size = 16, .buf = 300, .valueType = 2}, "DWORD[300..362]*"},
    // GMPC-II: the row of the kind's layouts that the read address and the
    // extras choose; a field of as many values as the reply holds counts as
    // many as a frame of L = 255 holds.
    {"Gmpc2GipamSetting", VX_PLUGIN_GMPC2, "", {.kind = "GIPAM", .address = 21, .size = 1, .buf = 20, .valueType = 1},
     "FLOAT[20..28]"},
    {"Gmpc2GipamMeasure", VX_PLUGIN_GMPC2, "", {.kind = "whatever", .address = 1, .size = 10, .buf = 0, .valueType = 1},
     "FLOAT[0..2]"},
    {"Gmpc2GipamStatus", VX_PLUGIN_GMPC2, "", {.kind = "GIPAM", .address = 0, .size = 20, .buf = 0}, "WORD[0..13]"},
    {"Gmpc2Urtu", VX_PLUGIN_GMPC2, "", {.kind = "urtu", .size = 1, .buf = 40}, "WORD[40..44]"},
    {"Gmpc2Urtu2", VX_PLUGIN_GMPC2, "", {.kind = "uRTU2", .address = 2, .size = 1, .buf = 50}, "WORD[50..54]"},
    {"Gmpc2Imc2Setting", VX_PLUGIN_GMPC2, "", {.kind = "IMC2", .address = 13, .size = 1, .buf = 90, .extra2 = 1},
     "WORD[90..100]"},
    {"Gmpc2Imc2Rest", VX_PLUGIN_GMPC2, "", {.kind = "IMC2", .address = 5, .size = 1, .buf = 0}, "WORD[0..252]*"},
    // Reply byte 5 chooses the GIMAC3 setting page: the larger of the two.
    {"Gmpc2Gimac3Page", VX_PLUGIN_GMPC2, "", {.kind = "GIMAC3", .address = 13, .size = 1, .buf = 70}, "WORD[70..79]"},
    {"Gmpc2Gimac3SubCode", VX_PLUGIN_GMPC2, "", {.kind = "GIMAC3", .address = 0, .size = 1, .buf = 0}, "WORD[0..12]"},
    {"Gmpc2Pam2000Fixed", VX_PLUGIN_GMPC2, "", {.kind = "PAM2000", .address = 14, .size = 1, .buf = 120, .hexAddress = 1,
                                                .extra2 = 2, .extra3 = 4},
     "WORD[120..123] DWORD[120..123] FLOAT[120..123]"},
    {"Gmpc2Pam2000Floats", VX_PLUGIN_GMPC2, "", {.kind = "PAM2000", .address = 0x31, .size = 1, .buf = 110},
     "WORD[110..171]* DWORD[110..171]* FLOAT[110..171]*"},
    {"Gmpc2DprText", VX_PLUGIN_GMPC2, "", {.kind = "DPR", .address = 15, .size = 1, .buf = 190, .extra2 = 0x21},
     "STRING[190]"},
    {"Gmpc2DprTime", VX_PLUGIN_GMPC2, "", {.kind = "DPR", .address = 9, .size = 1, .buf = 0},
     "WORD[0..5] DWORD[0..5] FLOAT[0..5]"},
    {"Gmpc2Gimac4FloatDec", VX_PLUGIN_GMPC2, "", {.kind = "GIMAC4", .address = 6, .size = 1, .buf = 0, .extra2 = 3},
     "WORD[0..247]* DWORD[0..247]* FLOAT[0..247]*"},
    {"Gmpc2Wdc3000Words", VX_PLUGIN_GMPC2, "", {.kind = "WDC3000", .address = 2, .size = 1, .buf = 0},
     "WORD[0..250]* DWORD[0..250]* FLOAT[0..250]*"},
};

void PrintTo(const CellsRow& r, std::ostream* os) { *os << r.name; }

class MethodCells : public ::testing::TestWithParam<CellsRow> {};

TEST_P(MethodCells, ThePluginTellsWhichCellsAPollStores) {
    const CellsRow& row = GetParam();
    PluginHost host(row.path);
    std::optional<VxMethodCells> cells = host.MethodCells(row.option, ScanMethodRecord(3, row.method));
    ASSERT_TRUE(cells.has_value());
    EXPECT_EQ(CellsText(*cells), row.cells);
    EXPECT_EQ(cells->wrap, 1);  // every store of the frame takes a 16-bit address
}

INSTANTIATE_TEST_SUITE_P(Plugins, MethodCells, ::testing::ValuesIn(kCells),
                         [](const auto& info) { return std::string(info.param.name); });

// The answer a host gets for a record it cannot have meant, or none at all:
// the fields as a port would read them, no crash.
TEST(MethodCellsOfAnyText, AreTheFieldsAsAPortReadsThem) {
    struct Row {
        const char* path;
        const char* cells;  // of the empty record: kind "", address 0, buffer address 0, size 0, WORD
    };
    const Row rows[] = {
        {VX_PLUGIN_SATEC, "WORD[0..46] DWORD[0..46] FLOAT[0..46]"},  // DATA, ASCII form
        {VX_PLUGIN_MAG910, "WORD[0] DWORD[0] FLOAT[0] STRING[0]"},   // RFL
        {VX_PLUGIN_JC2302, "WORD[0..203]*"},                         // RELAY
        {VX_PLUGIN_GMPC2, ""},                                       // GIPAM status, none asked
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        PluginHost host(r.path);
        ASSERT_TRUE(host.Api().ProtocolGetMethodCells != nullptr);
        VxMethodCells cells {};
        host.Api().ProtocolGetMethodCells(nullptr, nullptr, &cells);
        EXPECT_EQ(CellsText(cells), r.cells);
        host.Api().ProtocolGetMethodCells(std::string(500, '1').c_str(), std::string(5000, ',').c_str(), &cells);
        host.Api().ProtocolGetMethodCells("", "", nullptr);
    }
}

}  // namespace
}  // namespace vxtest
