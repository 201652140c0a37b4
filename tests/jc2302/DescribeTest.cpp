// Title, column titles and the description of a scan method.
#include "DrawnItems.h"
#include "Jc2302TestSupport.h"

namespace jc2302_test {
namespace {

TEST_F(Jc2302Test, DriverTitle) { EXPECT_EQ(host.DriverTitle(), "JC-2302 Lighting Controller"); }

TEST_F(Jc2302Test, ColumnTitles) {
    // Character height 16: u = 8.
    auto items = vxtest::ParseDrawnItems(host.DrawTitle(10, 20, 8, 16));
    ASSERT_EQ(items.size(), 5u);
    const struct {
        int x;
        const char* text;
    } want[] = {{10, "Destination ID,"},
                {10 + 12 * 8, "read Command,"},
                {10 + 27 * 8, "Start Address,"},
                {10 + 39 * 8, "buf address,"},
                {10 + 51 * 8, "read Size(JC-2302 Lighting Controller)"}};
    for (size_t k = 0; k < items.size(); ++k) {
        EXPECT_EQ(items[k].x, want[k].x) << k;
        EXPECT_EQ(items[k].y, 20) << k;
        EXPECT_EQ(items[k].text, want[k].text) << k;
    }
}

TEST_F(Jc2302Test, MethodColumns) {
    void* port = MakePort(false, {{.kind = "Volt", .address = 26, .size = 12, .buf = 7, .hexAddress = 0, .name = "Hall 2"},
                                  {.kind = "DIM", .address = 26, .size = 64, .buf = 300, .hexAddress = 1}});
    const struct {
        int index;
        std::vector<std::string> texts;
    } cases[] = {{0, {"Hall 2", "Volt", " 26", "  7", " 12"}}, {1, {"ctrl", "DIM", " 1Ah", "300", " 64"}}};
    for (const auto& c : cases) {
        // Character height 10: u = 5.
        auto items = vxtest::ParseDrawnItems(host.DrawMethod(port, 0, 3, c.index, 6, 10));
        ASSERT_EQ(items.size(), 5u);
        const int xs[] = {0, 60, 135, 195, 275};
        for (size_t k = 0; k < items.size(); ++k) {
            EXPECT_EQ(items[k].x, xs[k]);
            EXPECT_EQ(items[k].text, c.texts[k]) << c.index << " " << k;
        }
    }
}

}  // namespace
}  // namespace jc2302_test
