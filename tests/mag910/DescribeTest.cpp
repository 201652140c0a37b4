// The driver title, the description columns and the refused block write.
#include "DrawnItems.h"
#include "MagTestSupport.h"

namespace mag910_test {
namespace {

class Describe : public MagTest {};

TEST_F(Describe, DriverTitle) { EXPECT_EQ(host.DriverTitle(), "Spirax Sarco Mag910 FlowMeter"); }

// Character height 16: the column unit is 8.
TEST_F(Describe, TitleColumns) {
    auto items = vxtest::ParseDrawnItems(host.DrawTitle(10, 20, 8, 16));
    ASSERT_EQ(items.size(), 5u);
    const std::pair<int, const char*> want[] = {{10, "Station,"},
                                                {10 + 12 * 8, "read Command,"},
                                                {10 + 27 * 8, "start address,"},
                                                {10 + 39 * 8, "buf address,"},
                                                {10 + 51 * 8, "read Size(Spirax Sarco Mag910 Flow Meter)"}};
    for (size_t k = 0; k < items.size(); ++k) {
        EXPECT_EQ(items[k].x, want[k].first);
        EXPECT_EQ(items[k].y, 20);
        EXPECT_EQ(items[k].text, want[k].second);
    }
}

TEST_F(Describe, MethodColumns) {
    void* port = MakePort(kStation, {{.kind = "FTM", .address = 255, .size = 3, .buf = 7, .name = "Line 1"},
                                     {.kind = "rmx", .address = 255, .size = 6, .buf = 1200, .hexAddress = 1}});
    struct Want {
        int x;
        std::vector<std::string> texts;
    };
    auto row0 = vxtest::ParseDrawnItems(host.DrawMethod(port, 0, 4, 0, 8, 17));
    auto row1 = vxtest::ParseDrawnItems(host.DrawMethod(port, 0, 4, 1, 8, 17));
    const std::vector<std::string> want0 {"Line 1", "FTM", "255", "  7", "  3"};
    const std::vector<std::string> want1 {"meter", "rmx", " FFh", "1200", "  6"};
    const int xs[] = {0, 12 * 8, 27 * 8, 39 * 8, 55 * 8};  // the size column stands at 55 units
    ASSERT_EQ(row0.size(), 5u);
    ASSERT_EQ(row1.size(), 5u);
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(row0[k].x, xs[k]);
        EXPECT_EQ(row0[k].y, 4);
        EXPECT_EQ(row0[k].text, want0[k]);
        EXPECT_EQ(row1[k].text, want1[k]);
    }
}

TEST_F(Describe, BlockWritesAreRefused) {
    void* port = MakePort(kStation, {});
    unsigned char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(host.WriteBlock(port, 1, 0, data, "SCM", 0, "", 2, 1), VX_RESULT_ERROR);
    EXPECT_EQ(host.ErrorText(port), "This protocol is not supported BLOCK Write. (block_size=2, block_type=1(byte))");
    EXPECT_TRUE(host.Sent().empty());
}

}  // namespace
}  // namespace mag910_test
