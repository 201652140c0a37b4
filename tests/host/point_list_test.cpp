// The point list: a CSV file as a spreadsheet saves it and `point =` lines,
// what they accept and how they refuse (file:row: reason).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config.h"
#include "csv.h"
#include "point_parse.h"

namespace vxhost {
namespace {

constexpr const char* kHeader = "name,buffer,address,type,bit,scale,offset,unit,description,deadband,write,modbus\r\n";

TEST(HostCsv, ReadsWhatASpreadsheetWrites) {
    // A byte-order mark, CR LF, LF and CR line ends, quoted commas, a doubled
    // quote, a line break inside quotes (still one row), an empty last field.
    std::string text = "\xEF\xBB\xBF"
                       "a,b,c\r\n"
                       "\"1,5\",\"say \"\"hi\"\"\",\r\n"
                       "\"two\nlines\",x,y\n"
                       "\n"
                       "last,,\"\"\r"
                       "end";
    std::vector<CsvRecord> r = readCsv(text);
    ASSERT_EQ(r.size(), 6u);
    using Fields = std::vector<std::string>;
    EXPECT_EQ(r[0].fields, (Fields {"a", "b", "c"}));
    EXPECT_EQ(r[1].fields, (Fields {"1,5", "say \"hi\"", ""}));
    EXPECT_EQ(r[2].fields, (Fields {"two\nlines", "x", "y"}));
    EXPECT_EQ(r[3].fields, (Fields {""}));
    EXPECT_EQ(r[4].fields, (Fields {"last", "", ""}));
    EXPECT_EQ(r[5].fields, (Fields {"end"}));
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].row, static_cast<int>(i) + 1);
    EXPECT_TRUE(readCsv("").empty());
    EXPECT_TRUE(readCsv("\xEF\xBB\xBF").empty());
}

TEST(HostCsv, RefusesMalformedTextAtItsRow) {
    struct Case {
        const char* text;
        int row;
        const char* reason;
    };
    const Case cases[] {
        {"a,b\n\"open,\nstill open", 2, "a quoted field is not closed"},
        {"a,b\n\"x\"y,z\n", 2, "text after the closing '\"'"},
        {"a,b\nx,5\" pipe\n", 2, "a '\"' inside a field that does not start with one"},
        {"a,b\nok,ok\n\xC3\x28,x\n", 3, "not UTF-8"},
        {"a\n\xC0\xAF\n", 2, "not UTF-8"},          // an overlong '/'
        {"a\n\xED\xA0\x80\n", 2, "not UTF-8"},      // a surrogate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            readCsv(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const CsvError& e) {
            EXPECT_EQ(e.row(), c.row);
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(isUtf8("m\xC2\xB3/h \xEC\xA0\x84\xEB\xA5\x98 \xF0\x9F\x92\xA1"));
}

TEST(HostPointList, ReadsEveryColumnInAnyOrderAndCase) {
    std::string text = std::string("\xEF\xBB\xBF") +
                       "MODBUS,Name,Address,Buffer,Type,Scale,Offset,Unit,Description,Deadband,Write,Bit\r\n"
                       "hr:10:cdab,voltage/L1,0x0010,word,float32,0.1,-5,V,\"Voltage, phase 1\",0.5,"
                       "word station=1 address=0x0010 kind=SETUP,\r\n"
                       ",,,,,,,,,,,\r\n"  // a blank row
                       "coil:3,relay/7,0,WORD,,,,,,,\"bit station=2 address=7 trailing=\"\"a b\"\"\",7\r\n"
                       "  ,  text  ,  5 ,STRING,,,,,,,,\r\n";
    std::vector<PointDef> points = parsePointCsv(text, "p.csv");
    ASSERT_EQ(points.size(), 3u);
    const PointDef& v = points[0];
    EXPECT_EQ(v.name, "voltage/L1");
    EXPECT_EQ(v.buffer, ValueKind::Word);
    EXPECT_EQ(v.address, 16);
    EXPECT_EQ(v.type, PointType::Float32);
    EXPECT_EQ(v.scale, 0.1);
    EXPECT_EQ(v.divisor, 10);
    EXPECT_EQ(v.offset, -5);
    EXPECT_EQ(v.unit, "V");
    EXPECT_EQ(v.description, "Voltage, phase 1");
    EXPECT_EQ(v.deadband, 0.5);
    ASSERT_TRUE(v.write);
    EXPECT_EQ(v.write->operation, WriteOperation::Word);
    EXPECT_EQ(pointWriteTexts(*v.write).station, "1");
    EXPECT_EQ(pointWriteTexts(*v.write).address, "0x0010");
    EXPECT_EQ(pointWriteTexts(*v.write).kind, "SETUP");
    EXPECT_FALSE(pointWriteTexts(*v.write).value);
    ASSERT_TRUE(v.modbus);
    EXPECT_EQ(*v.modbus, (ModbusPlace {ModbusTable::HoldingRegister, 10, RegisterOrder::Cdab}));
    EXPECT_EQ(v.origin, (PointOrigin {"p.csv", 2}));

    const PointDef& r = points[1];
    EXPECT_EQ(r.type, PointType::Bool);  // a bit makes a bool
    EXPECT_EQ(r.bit, 7);
    EXPECT_EQ(r.write->operation, WriteOperation::Bit);
    EXPECT_EQ(pointWriteTexts(*r.write).trailing, "a b");
    EXPECT_EQ(*r.modbus, (ModbusPlace {ModbusTable::Coil, 3, RegisterOrder::Abcd}));
    EXPECT_EQ(r.origin.line, 4);  // the blank row counts, as in the sheet

    EXPECT_EQ(points[2].name, "text");
    EXPECT_EQ(points[2].type, PointType::String);  // the buffer's own
    EXPECT_FALSE(points[2].modbus);
    EXPECT_FALSE(points[2].write);
}

TEST(HostPointList, RefusesEachFaultAtItsRow) {
    struct Case {
        std::string rows;  // after the header
        int row;
        const char* reason;
    };
    const std::string h = kHeader;
    const Case cases[] {
        {"a,WORD,0\nb,BYTE,1\n", 3, "unknown buffer 'BYTE' (WORD, DWORD, FLOAT, STRING, DOUBLE or INT64)"},
        {"a,WORD,0,int8\n", 2, "unknown type 'int8'"},
        {"a,WORD,0,int32\n", 2, "type int32 does not fit a WORD cell (a WORD point is uint16, int16, bool, float32 or float64)"},
        {"a,STRING,0,uint16\n", 2, "type uint16 does not fit a STRING cell (a STRING point is string)"},
        {"a,FLOAT,0,int16\n", 2, "type int16 does not fit a FLOAT cell"},
        {"a,WORD,0,,16\n", 2, "bit '16' is not 0 .. 15"},
        {"a,DWORD,0,bool,3\n", 2, "bit is for a bool point on a WORD cell, not for a bool on a DWORD cell"},
        {"a,WORD,0,uint16,3\n", 2, "bit is for a bool point on a WORD cell, not for a uint16"},
        {"a,WORD,65536\n", 2, "address '65536' is not a cell 0 .. 65535"},
        {"a,WORD,-1\n", 2, "address '-1' is not a cell"},
        {"a,WORD,0x1G\n", 2, "address '0x1G' is not a cell"},
        {"a,WORD,0,,,0\n", 2, "scale is 0"},
        {"a,WORD,0,,,\"0,1\"\n", 2, "scale '0,1' is not a number (decimal, with '.' as the point)"},
        {"a,WORD,0,,,inf\n", 2, "scale 'inf' is not a number"},
        {"a,WORD,0,bool,,,1\n", 2, "scale and offset are for number points, not for a bool"},
        {"a,WORD,0,,,,,,,-1\n", 2, "deadband '-1' is negative"},
        {"a,STRING,0,,,,,,,1\n", 2, "deadband is for number points, not for a string"},
        {"a b,WORD,0\n", 2, "name 'a b' may hold only letters, digits, '_', '-', '.' and '/'"},
        {std::string(65, 'n') + ",WORD,0\n", 2, "is longer than 64 characters"},
        {"a//b,WORD,0\n", 2, "may not start or end with '/' or hold '//'"},
        {"/a,WORD,0\n", 2, "may not start or end with '/'"},
        {",WORD,0\n", 2, "the point has no name (name, buffer and address are needed)"},
        {"a,,0\n", 2, "the point has no buffer"},
        {"a,WORD,0,,,,,,\"two\nlines\"\n", 2, "description holds a control character"},
        {"a,WORD,0,,,,,\"" + std::string(33, 'u') + "\"\n", 2, "unit is longer than 32 bytes"},
        {"a,WORD,0,,,,,,,,,hr:1:abcd\n", 2, "a word order is for the 32- and 64-bit types, not for a uint16"},
        {"a,WORD,0,,,,,,,,,coil:1\n", 2, "coil and di are for bool points; a uint16 goes in hr or ir"},
        {"a,WORD,0,,,,,,,,,hr:65536\n", 2, "'65536' is not an address 0 .. 65535"},
        {"a,WORD,0,float32,,,,,,,,hr:65535\n", 2, "a float32 takes 2 registers: they run past 65535"},
        {"a,WORD,0,float32,,,,,,,,hr:59999\n", 2, "holding registers 60000 .. 65535 are the unit's status block"},
        {"a,WORD,0,,,,,,,,,xr:1\n", 2, "'xr' is not hr, ir, coil or di"},
        {"a,WORD,0,float32,,,,,,,,hr:1:abdc\n", 2, "'abdc' is not a word order"},
        {"a,WORD,0,,,,,,,,,hr\n", 2, "modbus 'hr': give hr:N"},
        {"a,STRING,0,,,,,,,,,hr:1\n", 2, "a string point has no Modbus place"},
        {"a,STRING,0,,,,,,,,word station=1 address=1\n", 2, "a string point cannot be written"},
        {"a,WORD,0,,,,,,,,block station=1 address=1\n", 2, "a point is set by a word or a bit write, not a block"},
        {"a,WORD,0,,,,,,,,set station=1\n", 2, "'set' is not a write"},
        {"a,WORD,0,,,,,,,,word station=1 address=1 value=3\n", 2, "the value is the point's own"},
        {"a,WORD,0,,,,,,,,word station=1 address=1 colour=red\n", 2, "unknown field 'colour'"},
        {"a,WORD,0,,,,,,,,word station=1 station=2 address=1\n", 2, "field 'station' given twice"},
        {"a,WORD,0,,,,,,,,word address=1\n", 2, "the write has no station"},
        {"a,WORD,0,,,,,,,,word station=70000 address=1\n", 2,
         "write 'word station=70000 address=1': station '70000' is not a number between 0 and 65535"},
        {"a,WORD,0,,,,,,,,word station=1 address=1 mode=-1\n", 2, "mode '-1' is not a number between 0 and 65535"},
        {"a,WORD,0,,,,,,,,,,extra\n", 2, "a value in column M, which has no name in the header: 'extra'"},
        {"a,WORD,0\n\"b,WORD,1\n", 3, "a quoted field is not closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        try {
            parsePointCsv(h + c.rows, "plant/p.csv");
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& e) {
            EXPECT_EQ(e.file(), "plant/p.csv");
            EXPECT_EQ(e.line(), c.row);
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("plant/p.csv:" + std::to_string(c.row) + ": ", 0), 0u) << e.what();
        }
    }
}

TEST(HostPointList, RefusesAHeaderThatIsNotAPointList) {
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] {
        {"", "the point list is empty: it needs a header row"},
        {"name,buffer,address,colour\n", "unknown column 'colour' (the columns are name, buffer, address, type, bit, scale, "
                                         "offset, unit, description, deadband, write, modbus)"},
        {"name,Buffer,address,BUFFER\n", "column 'buffer' given twice"},
        {"name,buffer\n", "no column 'address' (name, buffer and address are needed)"},
        {"name;buffer;address\n", "the header is split by ';', not by commas"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parsePointCsv(c.text, "p.csv");
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& e) {
            EXPECT_EQ(e.line(), 1);
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
        }
    }
    // Columns a spreadsheet adds without a name, empty in every row, pass.
    EXPECT_EQ(parsePointCsv("name,buffer,address,,\nx,WORD,1,,\n", "p.csv").size(), 1u);
    EXPECT_TRUE(parsePointCsv("name,buffer,address\n", "p.csv").empty());
}

TEST(HostPointList, APointLineTakesTheColumnsAsPairs) {
    PointDef p = parsePointLine(
        "name=flow/rate Buffer=FLOAT address=0x10 unit=m3/h description=\"Flow \"\"RFL\"\", now\" "
        "write=\"word station=1 address=0 kind=SCO\" modbus=ir:4:dcba",
        "a.conf", 12);
    EXPECT_EQ(p.name, "flow/rate");
    EXPECT_EQ(p.buffer, ValueKind::Float);
    EXPECT_EQ(p.address, 16);
    EXPECT_EQ(p.type, PointType::Float32);
    EXPECT_EQ(p.description, "Flow \"RFL\", now");
    EXPECT_EQ(pointWriteTexts(*p.write).kind, "SCO");
    EXPECT_EQ(*p.modbus, (ModbusPlace {ModbusTable::InputRegister, 4, RegisterOrder::Dcba}));
    EXPECT_EQ(p.origin, (PointOrigin {"a.conf", 12}));

    struct Case {
        const char* line;
        const char* reason;
    };
    const Case cases[] {
        {"", "a point line needs name=..., buffer=... and address=..."},
        {"name=a buffer=WORD address", "'address' is not column=value"},
        {"name=a buffer=WORD address=1 colour=red", "unknown column 'colour'"},
        {"name=a buffer=WORD address=1 name=b", "'name' given twice"},
        {"name=a buffer=WORD address=1 description=\"open", "a '\"' is not closed"},
        {"name=a buffer=WORD address=1 type=int32", "type int32 does not fit a WORD cell"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            parsePointLine(c.line, "a.conf", 7);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("a.conf:7: ", 0), 0u) << e.what();
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
        }
    }
}

// The file a `points` key names is read beside the configuration file.
TEST(HostPointList, AConfigurationReadsItsListBesideItself) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("vxhost-points-" + std::to_string(::getpid()));
    fs::create_directories(dir / "lists");
    std::ofstream(dir / "lists" / "a.csv") << "name,buffer,address\r\nfirst,WORD,0\r\n";
    std::ofstream(dir / "plant.conf") << "[port A]\nplugin = p.so\nline = /dev/null 9600 8N1\nno = 1\n"
                                         "points = lists/a.csv\n"
                                         "point = name=second buffer=WORD address=1\n"
                                         "scanMethod = 0,0,Meter,1,0,DATA,0,0,0,10,0,0,0\n";
    std::ofstream(dir / "missing.conf") << "[port A]\nplugin = p.so\nline = /dev/null 9600 8N1\nno = 1\n"
                                           "points = nowhere.csv\n";
    HostConfig c = loadConfigFile(dir / "plant.conf");
    ASSERT_EQ(c.ports[0].points.size(), 2u);
    EXPECT_EQ(c.ports[0].points[0].name, "first");
    EXPECT_EQ(c.ports[0].points[0].origin, (PointOrigin {(dir / "lists" / "a.csv").string(), 2}));
    EXPECT_EQ(c.ports[0].points[1].origin, (PointOrigin {(dir / "plant.conf").string(), 6}));
    EXPECT_FALSE(c.ports[0].pointsGenerated);
    try {
        loadConfigFile(dir / "missing.conf");
        ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.line(), 5);
        EXPECT_EQ(e.reason(), "cannot read the point list 'nowhere.csv': No such file or directory");
    }
    // A configuration given as text alone has no folder to read a list from.
    try {
        parseConfig("[port A]\nplugin = p.so\nline = /dev/null 9600 8N1\nno = 1\npoints = a.csv\n", "t.conf");
        ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.line(), 5);
        EXPECT_NE(e.reason().find("no folder to read it from"), std::string::npos) << e.what();
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vxhost
