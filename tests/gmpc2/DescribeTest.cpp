// The column titles, one method's columns and the driver title.
#include "DrawnItems.h"
#include "GmpcTestSupport.h"

namespace gmpc2_test {
namespace {

using Items = std::vector<std::tuple<int, int, std::string>>;

Items Parsed(const std::string& text) {
    Items out;
    for (const auto& item : vxtest::ParseDrawnItems(text)) out.emplace_back(item.x, item.y, item.text);
    return out;
}

class Describe : public GmpcTest {};

TEST_F(Describe, Titles) {
    EXPECT_EQ(Parsed(host.DrawTitle(0, 0, 8, 10)),
              (Items {{0, 0, "Station,"},
                      {60, 0, "Data Type,"},
                      {120, 0, "Read Address,"},
                      {180, 0, "buf address,"},
                      {240, 0, "read size"},
                      {300, 0, "Extra2"},
                      {360, 0, "Extra3 (GMPC-II)"}}));
}

TEST_F(Describe, MethodColumns) {
    Method plain {.kind = "GIMAC3", .address = 26, .size = 3, .buf = 7, .valueType = 0, .extra2 = 4, .extra3 = 12};
    Method shifted = plain;
    shifted.valueType = 2;
    shifted.hexAddress = 1;
    void* port = MakePort(std::vector<Method> {plain, shifted});
    EXPECT_EQ(Parsed(host.DrawMethod(port, 10, 4, 0, 8, 10)),
              (Items {{10, 4, "relay"}, {70, 4, "GIMAC3"}, {130, 4, " 26"}, {190, 4, "  7"}, {250, 4, "  3"},
                      {310, 4, "  4"}, {380, 4, " 12"}}));
    EXPECT_EQ(Parsed(host.DrawMethod(port, 0, 0, 1, 8, 10)),
              (Items {{30, 0, "relay"}, {90, 0, "GIMAC3"}, {150, 0, " 1Ah"}, {210, 0, "  7"}, {270, 0, "  3"},
                      {330, 0, "  4"}, {400, 0, " 12"}}));
}

TEST_F(Describe, DriverTitle) { EXPECT_EQ(host.DriverTitle(), "GMPC II"); }

}  // namespace
}  // namespace gmpc2_test
