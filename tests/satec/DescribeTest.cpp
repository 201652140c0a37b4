// Driver title and the description columns of the host's configuration display.
#include "SatecTestSupport.h"

namespace satec_test {
namespace {

TEST_F(SatecTest, DriverTitle) { EXPECT_EQ(host.DriverTitle(), "SATEC RPT091"); }

TEST_F(SatecTest, TitleIsOneItem) {
    EXPECT_EQ(host.DrawTitle(5, 7, 8, 16),
              "5,7,\"station,           type,      address,   buf address,   read size (SATEC RPT091)\",");
}

TEST_F(SatecTest, MethodColumns) {
    void* port = MakePort(false, {{.kind = "DEFINE", .address = 0x1A, .size = 7, .station = 12, .buf = 300,
                                   .hexAddress = 1},
                                  {.kind = "ALARM", .address = 26, .size = 200, .station = 3, .buf = 4}});
    // Columns 10 half-heights apart: (16 + 0) / 2 = 8 pixels per unit.
    EXPECT_EQ(host.DrawMethod(port, 2, 9, 0, 8, 16),
              "2,9,\" 12\",82,9,\"DEFINE\",162,9,\" 1Ah\",242,9,\"300\",322,9,\"  7\",");
    EXPECT_EQ(host.DrawMethod(port, 0, 0, 1, 8, 17),
              "0,0,\"  3\",80,0,\"ALARM\",160,0,\" 26\",240,0,\"  4\",320,0,\"200\",");
    // A read lowers the size, and the description shows the lowered size.
    unsigned char state = 0;
    host.ReadStep(port, &state, 1);
    EXPECT_EQ(DescribedReadSize(port, 1), 30);
    EXPECT_EQ(host.DrawMethod(port, 0, 0, 2, 8, 16), "<untouched>");
}

}  // namespace
}  // namespace satec_test
