// A point list checked against its port: the cells the port's scan methods
// store (as its plug-in says), names and Modbus registers used once; the
// points generated for a port without a list.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "config.h"
#include "loader.h"
#include "output.h"
#include "point_cells.h"
#include "point_list.h"
#include "point_names.h"
#include "session.h"

namespace vxhost {
namespace {

// A plug-in, loaded once for the tests that ask it.
const Plugin& plugin(const char* path) {
    static std::map<std::string, std::unique_ptr<Plugin>> loaded;
    std::unique_ptr<Plugin>& p = loaded[path];
    if (!p) p = Plugin::load(path);
    return *p;
}

// A configuration whose `points` files are the texts given here.
HostConfig withFiles(const std::string& text, std::map<std::string, std::string> files) {
    return parseConfig(text, "plant.conf", [files](const std::string& name) {
        auto it = files.find(name);
        if (it == files.end()) throw std::runtime_error("not there");
        return PointFile {name, it->second};
    });
}

// Its ports as they run: the test plug-in (which stores a method's read size
// of cells from its buffer address) asked which cells the methods store.
HostConfig running(HostConfig c) {
    for (PortConfig& port : c.ports) settlePointCells(port, plugin(VXHOST_TEST_PLUGIN_A));
    return c;
}

constexpr const char* kHead = "[port A]\nplugin = p.so\nline = /dev/null 9600 8N1\nno = 1\nnBufSizeDWORD = 50\n";
constexpr const char* kMethods =
    "scanMethod = 0,0,Meter,1,0,DATA,0,0,0,10,0,0,0\n"      // WORD[0..9]
    "scanMethod = 1,1,Meter,1,0,DATA,0,0,100,4,0,0,0\n"     // FLOAT[100..103]
    "scanMethod = 2,0,Meter,1,0,STATUS,0,0,5,10,0,0,0\n";   // WORD[5..14]
constexpr const char* kColumns = "name,buffer,address,type,bit,scale,offset,unit,description,deadband,write,modbus\n";

TEST(HostPointCheck, AListTakesTheCellsItsScanMethodsStore) {
    HostConfig c = withFiles(std::string(kHead) + "points = a.csv\n" + kMethods +
                                 "point = name=extra buffer=FLOAT address=103 modbus=hr:2\n",
                             {{"a.csv", std::string(kColumns) + "v,WORD,0,float32,,0.1,,V,,,,hr:0\n"
                                                                "both,WORD,7\n"
                                                                "f,FLOAT,100\n"}});
    EXPECT_TRUE(c.ports[0].points[0].methods.empty());  // not known before the plug-in is asked
    c = running(std::move(c));
    const std::vector<PointDef>& points = c.ports[0].points;
    ASSERT_EQ(points.size(), 4u);
    EXPECT_FALSE(c.ports[0].pointsGenerated);
    EXPECT_EQ(points[0].methods, (std::vector<int> {0}));
    EXPECT_EQ(points[1].methods, (std::vector<int> {0, 2}));  // stored by two
    EXPECT_EQ(points[2].methods, (std::vector<int> {1}));
    EXPECT_EQ(points[3].name, "extra");  // the file's rows, then the lines
    EXPECT_EQ(points[3].origin, (PointOrigin {"plant.conf", 10}));
}

// What needs no plug-in is refused as the file is read; a cell that no scan
// method stores once the plug-in has said which cells they store.
TEST(HostPointCheck, RefusesWhatThePortDoesNotHold) {
    struct Case {
        std::string rows;   // of a.csv
        std::string lines;  // point lines after the scan methods (line 10 on)
        bool atLoad;        // refused when the file is read, before any plug-in is asked
        std::string where;  // file:row of the fault
        const char* reason;
    };
    const Case cases[] {
        {"a,WORD,15\n", "", false, "a.csv:2",
         "no scan method of port 'A' stores WORD[15] (they store WORD[0..9], FLOAT[100..103], WORD[5..14])"},
        {"a,DWORD,0\n", "", false, "a.csv:2", "no scan method of port 'A' stores DWORD[0]"},
        {"a,FLOAT,99\n", "", false, "a.csv:2", "stores FLOAT[99]"},
        {"a,WORD,0\n", "point = name=b buffer=WORD address=20\n", false, "plant.conf:10", "stores WORD[20]"},
        {"a,DWORD,50\n", "", true, "a.csv:2", "DWORD[50] is past the end of the DWORD buffer (50 cells, nBufSizeDWORD)"},
        {"a,WORD,0\nb,WORD,1\nA,WORD,2\n", "", true, "a.csv:4",
         "point name 'A' is already used as 'a' (names are the same case aside) at a.csv:2"},
        {"a,WORD,0\n", "point = name=a buffer=WORD address=1\n", true, "plant.conf:10",
         "point name 'a' is already used at a.csv:2"},
        {"a,WORD,99\nA,WORD,2\n", "", true, "a.csv:3", "point name 'A' is already used"},  // before the cells
        {"a,WORD,0,float32,,,,,,,,hr:10\nb,WORD,1,,,,,,,,,hr:11\n", "", true, "a.csv:3",
         "modbus hr:11 of 'b' is already taken by 'a' (hr:10:abcd, 2 register(s), at a.csv:2)"},
        {"a,WORD,0,,,,,,,,,hr:10\n", "point = name=b buffer=FLOAT address=100 modbus=hr:9\n", true, "plant.conf:10",
         "modbus hr:10 of 'b' is already taken by 'a'"},
        {"a,WORD,0,bool,1,,,,,,,coil:4\nb,WORD,0,bool,2,,,,,,,coil:4\n", "", true, "a.csv:3", "modbus coil:4 of 'b'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows + c.lines);
        auto read = [&] {
            return withFiles(std::string(kHead) + "points = a.csv\n" + kMethods + c.lines, {{"a.csv", kColumns + c.rows}});
        };
        try {
            if (c.atLoad) {
                read();
            } else {
                HostConfig loaded;
                ASSERT_NO_THROW(loaded = read());
                running(std::move(loaded));
            }
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.where + ": ", 0), 0u) << e.what();
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
        }
    }
    // One place in each table: hr 10 and ir 10, coil 4 and di 4 are apart.
    EXPECT_NO_THROW(running(withFiles(std::string(kHead) + "points = a.csv\n" + kMethods,
                                      {{"a.csv", std::string(kColumns) + "a,WORD,0,,,,,,,,,hr:10\nb,WORD,1,,,,,,,,,ir:10\n"
                                                                         "c,WORD,2,bool,,,,,,,,coil:4\nd,WORD,3,bool,,,,,,,,di:4\n"}})));
}

TEST(HostPointCheck, AFileThatCannotBeReadIsAFaultAtItsKey) {
    try {
        withFiles(std::string(kHead) + "points = gone.csv\n" + kMethods, {});
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()), "plant.conf:6: cannot read the point list 'gone.csv': not there");
    }
    try {
        withFiles(std::string(kHead) + "Points = a.csv\n", {});
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_NE(e.reason().find("did you mean 'points'?"), std::string::npos) << e.what();
    }
}

// The cells of a scan method are what its plug-in answers, given the port's
// protocol option: cut at the buffers' ends, wrapped at 65536 where the
// plug-in says so; where only the reply says how many values come, the
// record's B .. B+N-1 are declared and every one a reply may bring possible.
TEST(HostPointCells, AreThePluginsAnswerWithinTheBuffers) {
    struct Case {
        const char* plugin;
        const char* lines;  // of the port section, before its scan method
        const char* method;
        CellReach reach;
        std::string stored;  // the ranges, as cellRangeText writes them
    };
    const CellReach D = CellReach::Declared, P = CellReach::Possible;
    const Case cases[] {
        // Without the export: the read size from B in the value type's buffer.
        {VXHOST_FAKE_PLAIN, "", "0,2,M,1,0,Q,0,0,100,4,0,0,0", P, "DWORD[100..103]"},
        {VXHOST_TEST_PLUGIN_A, "", "0,5,M,1,0,Q,0,0,7,3,0,0,0", P, "INT64[7..9]"},
        // The port's protocol option chooses the SATEC's form.
        {VXHOST_TEST_PLUGIN_SATEC, "sScanProtocolOption = 1\n", "0,0,M,1,0,DATA,0,0,0,10,0,0,0", D, "WORD[0..9]"},
        {VXHOST_TEST_PLUGIN_SATEC, "", "0,0,M,1,0,DATA,0,0,0,10,0,0,0", D, "WORD[0..46] DWORD[0..46] FLOAT[0..46]"},
        {VXHOST_TEST_PLUGIN_MAG910, "", "0,0,M,1,0,RMX,0,0,65533,1,0,0,0", D,
         "WORD[65533..65535] WORD[0..2] DWORD[65533..65535] DWORD[0..2] FLOAT[65533..65535] FLOAT[0..2] STRING[65533]"},
        {VXHOST_TEST_PLUGIN_MAG910, "nBufSizeSTRING = 1\nnBufSizeFLOAT = 8\n", "0,1,M,1,0,FTM,0,0,6,1,0,0,0", P,
         "WORD[6..8] DWORD[6..8] FLOAT[6..7]"},
        {VXHOST_TEST_PLUGIN_JC2302, "", "0,2,M,1,0,ENERGY,0,0,300,16,0,0,0", D, "DWORD[300..315]"},
        {VXHOST_TEST_PLUGIN_JC2302, "", "0,2,M,1,0,ENERGY,0,0,300,16,0,0,0", P, "DWORD[300..362]"},
        {VXHOST_TEST_PLUGIN_JC2302, "", "0,0,M,1,0,RELAY,0,0,65500,36,0,0,0", D, "WORD[65500..65535]"},
        {VXHOST_TEST_PLUGIN_JC2302, "", "0,0,M,1,0,RELAY,0,0,65500,36,0,0,0", P, "WORD[65500..65535] WORD[0..167]"},
        {VXHOST_TEST_PLUGIN_GMPC2, "", "0,1,M,1,0,PAM2000,1,0,110,1,0,0,0", D, "WORD[110] DWORD[110] FLOAT[110]"},
        {VXHOST_TEST_PLUGIN_GMPC2, "", "0,1,M,1,0,PAM2000,1,0,110,1,0,0,0", P,
         "WORD[110..171] DWORD[110..171] FLOAT[110..171]"},
        {VXHOST_TEST_PLUGIN_GMPC2, "", "0,0,M,1,0,DPR,15,0,190,1,1,0,0", D, "STRING[190]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " " + c.method);
        HostConfig parsed = parseConfig(std::string("[port A]\nplugin = p.so\nline = /dev/null 9600 8N1\nno = 1\n") +
                                            c.lines + "scanMethod = " + c.method + "\n",
                                        "t.conf");
        PortConfig& port = parsed.ports[0];
        askCells(port, plugin(c.plugin));
        std::string stored;
        for (const CellRange& r : storedCells(port, port.methods[0], c.reach))
            stored += (stored.empty() ? "" : " ") + cellRangeText(r);
        EXPECT_EQ(stored, c.stored);
    }
    PortConfig port = parseConfig(std::string(kHead) + kMethods, "t.conf").ports[0];
    EXPECT_THROW(storedCells(port, port.methods[0], P), std::logic_error);  // its plug-in not asked
}

// A run checks its points against its plug-in as it creates its ports, and
// a reload of the same file keeps them.
TEST(HostPointCells, ASessionChecksThePointsWithItsPlugin) {
    std::ostringstream out, err;
    Output output(out, err, OutputMode::Text, false);
    const std::string port = std::string("[port A]\nplugin = ") + VXHOST_TEST_PLUGIN_A +
                             "\nline = /dev/null 9600 8N1\nno = 1\nscanMethod = 0,0,M,1,0,Q,0,0,0,10,0,0,0\n";
    HostConfig good = parseConfig(port + "point = name=a buffer=WORD address=9\n", "t.conf");
    resolvePlugins(good, "/");
    Session session(good, output);
    EXPECT_EQ(session.ports()[0]->config().points[0].methods, (std::vector<int> {0}));
    EXPECT_TRUE(session.plan(good, {}).empty());

    HostConfig bad = parseConfig(port + "point = name=a buffer=WORD address=10\n", "t.conf");
    resolvePlugins(bad, "/");
    try {
        session.plan(bad, {});
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()), "t.conf:6: no scan method of port 'A' stores WORD[10] (they store WORD[0..9])");
    }
    EXPECT_THROW(Session again(bad, output), ConfigError);
}

TEST(HostPointNames, APortWithoutAListHasAPointPerStoredCell) {
    HostConfig c = parseConfig(std::string("[port A]\nplugin = mag910\nline = /dev/null 9600 8N1\nno = 1\n"
                                           "nBufSizeSTRING = 1\n"
                                           "scanMethod = 0,1,Meter A,1,0,RFL,0,0,0,1,0,0,0\n"
                                           "scanMethod = 1,1,Meter A,1,0,RFL,0,0,0,1,0,0,0\n"  // the same cells again
                                           "scanMethod = 2,0,,7,0,,0,0,3,1,0,0,0\n"
                                           "scanMethod = 3,0,Zähler (Ost)+1,7,0,F/T/M,0,0,10,1,0,0,0\n"),
                               "t.conf");
    EXPECT_TRUE(c.ports[0].pointsGenerated);
    EXPECT_TRUE(c.ports[0].points.empty());  // made where they are served
    settlePointCells(c.ports[0], plugin(VXHOST_TEST_PLUGIN_MAG910));
    struct {
        std::vector<PointDef> points;
    } port {portPoints(c.ports[0])};
    std::vector<std::string> names;
    for (const PointDef& p : port.points) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string> {
                         "Meter_A/RFL/WORD_0", "Meter_A/RFL/DWORD_0", "Meter_A/RFL/FLOAT_0", "Meter_A/RFL/STRING_0",
                         "station7/method2/WORD_3", "station7/method2/DWORD_3", "station7/method2/FLOAT_3",
                         "Z_hler_Ost_1/F_T_M/WORD_10", "Z_hler_Ost_1/F_T_M/DWORD_10", "Z_hler_Ost_1/F_T_M/FLOAT_10"}));
    EXPECT_EQ(port.points[0].methods, (std::vector<int> {0, 1}));
    EXPECT_EQ(port.points[2].type, PointType::Float32);
    EXPECT_EQ(port.points[3].type, PointType::String);
    EXPECT_EQ(port.points[4].type, PointType::Uint16);
    EXPECT_EQ(port.points[5].type, PointType::Uint32);
    for (const PointDef& p : port.points) EXPECT_EQ(pointNameProblem(p.name), "") << p.name;

    // A long kind gives way so that the name keeps to 64 characters.
    ScanMethodConfig m;
    m.stationName = "Nineteen characters";
    m.dataType = std::string(39, 'k');
    std::string name = generatedPointName(m, ValueKind::Double, 65535);
    EXPECT_EQ(name.size(), 64u);
    EXPECT_EQ(name, "Nineteen_characters/" + std::string(31, 'k') + "/DOUBLE_65535");
    EXPECT_EQ(safeNamePart("  ", "x"), "x");
}

}  // namespace
}  // namespace vxhost
