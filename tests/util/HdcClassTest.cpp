// Recording text surface: item format, quoting, metrics and the bound of the recording.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HdcClass.h"

namespace {

TEST(HdcClassTest, FreshSurfaceRecordsNothing) {
    HdcClass hdc;
    EXPECT_STREQ(hdc.sText, "");
    EXPECT_EQ(hdc.nCharWidth, 0);
    EXPECT_EQ(hdc.nCharHeight, 0);
}

TEST(HdcClassTest, ItemsArePositionQuotedTextAndACommaInCallOrder) {
    HdcClass hdc;
    TextOut(&hdc, 10, 20, "Station,", 8);
    // Passes the length as a 64-bit value and also shows that negative coordinates keep their sign
    // in the record.
    TextOut(&hdc, -3, -40, "x", static_cast<uint64_t>(1));
    EXPECT_STREQ(hdc.sText, "10,20,\"Station,\",-3,-40,\"x\",");
}

// The right and bottom edges and the last argument differ between the two calls and must leave no
// trace in the text. The inner quote is doubled, and an empty text still makes an item.
TEST(HdcClassTest, DrawTextRecordsTheTopLeftCornerOnlyAndReturnsOne) {
    HdcClass hdc;
    tagRECT r {0, 5, 999, -999};
    EXPECT_EQ(DrawText(&hdc, "a\"b", 3, &r, 1), 1);
    r = tagRECT {7, 8, 0, 0};
    EXPECT_EQ(DrawText(&hdc, "", 0, &r, 0), 1);
    EXPECT_STREQ(hdc.sText, "0,5,\"a\"\"b\",7,8,\"\",");
}

TEST(HdcClassTest, GetTextMetricsWritesHeightLeadingAndWidthOnly) {
    HdcClass hdc;
    hdc.nCharHeight = 16;
    hdc.nCharWidth = 8;
    tagTEXTMETRICA tm;
    // Fills the structure with a pattern, so a field the call does not write can be told by its
    // unchanged value.
    memset(&tm, 0x11, sizeof tm);
    const int64_t untouched = tm.tmAscent;
    GetTextMetrics(&hdc, &tm);
    EXPECT_EQ(tm.tmHeight, 16);
    EXPECT_EQ(tm.tmExternalLeading, 0);
    EXPECT_EQ(tm.tmAveCharWidth, 8);
    EXPECT_EQ(tm.tmAscent, untouched);
    EXPECT_EQ(tm.tmMaxCharWidth, untouched);
    EXPECT_EQ((tm.tmHeight + tm.tmExternalLeading) / 2, 8);  // the column unit the drivers use
}

TEST(HdcClassTest, AnItemThatDoesNotFitIsLeftOutAndTheTextStaysTerminated) {
    HdcClass hdc;
    const std::string item = "1,2,\"" + std::string(40, 'a') + "\",";
    for (int k = 0; k < 40; ++k) TextOut(&hdc, 1, 2, std::string(40, 'a').c_str(), 40);
    // One byte is kept for the terminator, and the integer division gives the number of whole
    // items that fit. An item here has 5 + 40 + 2 = 47 characters.
    const size_t items = (HDC_TEXT_SIZE - 1) / item.size();
    std::string expected;
    for (size_t k = 0; k < items; ++k) expected += item;
    EXPECT_EQ(std::string(hdc.sText), expected);

    // A small item still goes in where it fits; one longer than the whole surface never does.
    HdcClass other;
    // Doubling turns the 1500 quotes into 3000 characters, so this item is left out. The 600 b
    // fit, the 600 c no longer do, and the short "ok" still goes in after them.
    TextOut(&other, 0, 0, std::string(1500, '"').c_str(), 1500);
    TextOut(&other, 0, 0, std::string(600, 'b').c_str(), 600);
    TextOut(&other, 0, 0, std::string(600, 'c').c_str(), 600);
    TextOut(&other, 9, 9, "ok", 2);
    EXPECT_EQ(std::string(other.sText), "0,0,\"" + std::string(600, 'b') + "\",9,9,\"ok\",");
}

}  // namespace
