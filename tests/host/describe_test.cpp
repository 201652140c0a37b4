// Descriptions: parsing the recorded items and laying them out.
#include <gtest/gtest.h>

#include "describe.h"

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

TEST(HostDescribe, AlignsColumnsAtTheirPositionsOrPastTheWidestCell) {
    // Character width 8: positions 0, 96 and 176 are columns 0, 12 and 22.
    std::vector<std::vector<DrawItem>> rows {
        {{0, 0, "Station"}, {96, 0, "Size"}, {176, 0, "Kind"}},
        {{0, 0, "A very long station label"}, {96, 0, "10"}, {176, 0, "DATA"}},
        {{0, 0, "B"}, {176, 0, "RTC"}},  // no size column
        {{0, 0, "One title item that runs over every column"}},
    };
    std::string t = renderDescriptionTable(rows, 8);
    EXPECT_EQ(t,
              "Station                    Size  Kind\n"
              "A very long station label  10    DATA\n"
              "B                                RTC\n"
              "One title item that runs over every column\n");
}

TEST(HostDescribe, SplitsADescriptionIntoRowsByY) {
    std::vector<std::vector<DrawItem>> rows {{{0, 16, "second"}, {0, 0, "first"}}};
    EXPECT_EQ(renderDescriptionTable(rows, 8), "first\nsecond\n");
}

}  // namespace
}  // namespace vxhost
