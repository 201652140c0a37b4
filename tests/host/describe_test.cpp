// Descriptions: parsing the recorded items and laying them out.
#include <gtest/gtest.h>

#include <memory>

#include "config.h"
#include "describe.h"
#include "loader.h"
#include "point_list.h"

namespace vxhost {
namespace {

TEST(HostDescribe, ParsesItemsWithDoubledQuotesAndNegativePositions) {
    auto items = parseDrawItems("10,20,\"Station,\",-8,5,\"a\"\"b\",0,0,\"\",");
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 3u);
    EXPECT_EQ((*items)[0].x, 10);
    EXPECT_EQ((*items)[0].y, 20);
    EXPECT_EQ((*items)[0].text, "Station,");
    EXPECT_EQ((*items)[1].x, -8);
    EXPECT_EQ((*items)[1].text, "a\"b");
    EXPECT_EQ((*items)[2].text, "");
    EXPECT_TRUE(parseDrawItems("")->empty());
}

TEST(HostDescribe, RefusesTextsThatAreNotItems) {
    for (const char* bad : {"10,20,\"open", "10,20,\"x\"", "x,1,\"a\",", "1,2,a,", "1,\"a\","})
        EXPECT_FALSE(parseDrawItems(bad)) << bad;
}

// Texts stand at their x positions in characters, whatever the other rows
// hold, so a title drawn for the rows lines up with them.
TEST(HostDescribe, PlacesTextsAtTheirPositionsWithTheLabels) {
    // Character width 8: positions 0, 96 and 176 are characters 0, 12 and 22.
    std::vector<std::vector<DrawItem>> descriptions {
        {{0, 0, "Station,"}, {96, 0, "Size,"}, {176, 0, "Kind (Driver)"}},
        {{0, 0, "A"}, {96, 0, "10"}, {176, 0, "DATA"}},
        {{0, 0, "A station label too long"}, {96, 0, "10"}, {176, 0, "RTC"}},  // pushes only its own row
        {{176, 0, "VER"}, {0, 0, "B"}},  // no size; items in any order
    };
    std::string t = renderDescriptionTable(descriptions, 8, {"#   name", "0   Meter A", "1   Meter B", "12  C"});
    EXPECT_EQ(t,
              "#   name     Station,    Size,     Kind (Driver)\n"
              "0   Meter A  A           10        DATA\n"
              "1   Meter B  A station label too long 10 RTC\n"
              "12  C        B                     VER\n");
}

TEST(HostDescribe, SplitsADescriptionIntoRowsByY) {
    std::vector<std::vector<DrawItem>> rows {{{0, 16, "second"}, {0, 0, "first"}}};
    EXPECT_EQ(renderDescriptionTable(rows, 8), "first\nsecond\n");
    EXPECT_EQ(renderDescriptionTable(rows, 8, {"0  M"}), "0  M  first\n      second\n");
}

}  // namespace
}  // namespace vxhost

namespace vxhost {
namespace {

TEST(HostDescribe, ListsAPortsPointsInColumns) {
    HostConfig c = parseConfig("[port A]\nplugin = p.so\nline = /dev/null 9600 8N1\nno = 1\n"
                               "scanMethod = 0,0,Meter A,1,0,DATA,0,0,0,10,0,0,0\n"
                               "point = name=voltage/L1 buffer=WORD address=0 type=float32 scale=0.1 offset=-2 unit=V "
                               "modbus=hr:0 description=\"Voltage L1\"\n"
                               "point = name=relay buffer=WORD address=1 bit=3 write=\"bit station=1 address=3\" "
                               "modbus=coil:3\n"
                               "[port B]\nplugin = p.so\nline = /dev/null2 9600 8N1\nno = 2\n"
                               "scanMethod = 0,0,Meter B,1,0,DATA,0,0,0,2,0,0,0\n",
                               "t.conf");
    std::unique_ptr<Plugin> plugin = Plugin::load(VXHOST_TEST_PLUGIN_A);
    for (PortConfig& port : c.ports) settlePointCells(port, *plugin);
    EXPECT_EQ(renderPointList(c.ports[0]),
              "points: 2 from point lines\n"
              "  name       cell          type    scaling   unit modbus    write                   description\n"
              "  voltage/L1 WORD[0]       float32 x 0.1 - 2 V    hr:0:abcd                         Voltage L1\n"
              "  relay      WORD[1] bit 3 bool                   coil:3    bit station=1 address=3\n");
    EXPECT_EQ(renderPointList(c.ports[1]),
              "points: 2 generated, one per cell the scan methods store (Meter_B/DATA/WORD_0, ...)\n");
}

}  // namespace
}  // namespace vxhost
