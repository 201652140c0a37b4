// The send phase: the request frame of every kind and read-address row, and
// what the send phase does to the port besides.
#include "GmpcTestSupport.h"

namespace gmpc2_test {
namespace {

// One read method and the exact request it must produce. The rows cover how a kind and an address
// become a command byte, with or without data and an inner checksum.
struct RequestCase {
    const char* name;
    Method method;
    // The last byte is the low byte of the sum from the station on. For GIPAM address 16 the data
    // byte is 16 - 20 = -4, or FC, and 05 + 02 + 1D + FC = 120h leaves 20.
    Bytes frame;  // the whole request as it must go out
};

// Takes its port from the row instead of sharing one, because the request depends on the port's
// method.
class Request : public GmpcTest, public ::testing::WithParamInterface<RequestCase> {};

// Runs just the first step of a read. State 0 sends the request and moves to state 1, and the step
// must return without waiting for an answer, as none is queued.
TEST_P(Request, SendsFrame) {
    const auto& c = GetParam();
    void* port = MakePort(c.method);
    unsigned char state = 0;
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    EXPECT_EQ(state, 1);
    // Old input must be cleared exactly once, so that leftovers are not taken for the reply.
    EXPECT_EQ(host.ClearCount(kDevice), 1);
    EXPECT_EQ(host.SendLineEnds(), 1);
    // Compared as hex text, so a failure shows both frames in readable form.
    EXPECT_EQ(Hex(host.LastSent()), Hex(c.frame));
}

// Frames written out by hand, checksums included.
const RequestCase kRequests[] = {
    {"UrtuLowNibble", {.kind = "uRTU", .address = 0x23}, {0xFF, 0x00, 0x05, 0x01, 0x13, 0x19}},
    {"GipamBelow16", {.kind = "GIPAM", .address = 5}, {0xFF, 0x00, 0x05, 0x01, 0x15, 0x1B}},
    {"GipamExtended", {.kind = "GIPAM", .address = 20}, {0xFF, 0x00, 0x05, 0x02, 0x1D, 0x00, 0x24}},
    {"UnlistedIsGipam", {.kind = "XYZ", .address = 21}, {0xFF, 0x00, 0x05, 0x02, 0x1D, 0x01, 0x25}},
    {"Urtu2IsGipam", {.kind = "uRTU2", .address = 21}, {0xFF, 0x00, 0x05, 0x02, 0x1D, 0x01, 0x25}},
    {"GipamExtendedWrapsModulo256", {.kind = "GIPAM", .address = 16}, {0xFF, 0x00, 0x05, 0x02, 0x1D, 0xFC, 0x20}},
    {"StationLowByte", {.kind = "GIPAM", .address = 0, .station = 0x0102}, {0xFF, 0x00, 0x02, 0x01, 0x10, 0x13}},
    {"Gimac3Measure", {.kind = "gimac3", .address = 7}, {0xFF, 0x00, 0x05, 0x01, 0x17, 0x1D}},
    {"Gimac3Setting1", {.kind = "GIMAC3", .address = 13}, {0xFF, 0x00, 0x05, 0x02, 0x1D, 0x00, 0x24}},
    {"Gimac3Setting2", {.kind = "GIMAC3", .address = 14}, {0xFF, 0x00, 0x05, 0x02, 0x1D, 0x01, 0x25}},
    {"Gimac3Page", {.kind = "GIMAC3", .address = 9}, {0xFF, 0x00, 0x05, 0x02, 0x1F, 0x81, 0xA7}},
    {"Imc2Plain", {.kind = "IMC2", .address = 7}, {0xFF, 0x00, 0x05, 0x01, 0x17, 0x1D}},
    {"Imc2WithExtra2", {.kind = "IMC2", .address = 0x19, .extra2 = 0x1234}, {0xFF, 0x00, 0x05, 0x02, 0x19, 0x34, 0x54}},
    {"Pam2000Setting", {.kind = "PAM2000", .address = 13, .extra2 = 35, .extra3 = 18},
     {0xFF, 0x00, 0x05, 0x04, 0x1D, 0x03, 0x02, 0x22, 0x4D}},
    {"Pam2000StatusFlag", {.kind = "PAM2000", .address = 0, .extra2 = 1}, {0xFF, 0x00, 0x05, 0x04, 0x10, 0x01, 0x00, 0x11, 0x2B}},
    {"Pam2000StatusFlagOnlyFor1", {.kind = "PAM2000", .address = 6, .extra2 = 3},
     {0xFF, 0x00, 0x05, 0x04, 0x16, 0x00, 0x00, 0x16, 0x35}},
    {"Pam2000Measure", {.kind = "PAM2000", .address = 3, .extra2 = 7, .extra3 = 7},
     {0xFF, 0x00, 0x05, 0x04, 0x13, 0x00, 0x00, 0x13, 0x2F}},
    {"Pam2000Masked", {.kind = "PAM2000", .address = 0x18, .extra2 = 0x3F, .extra3 = 0x3F},
     {0xFF, 0x00, 0x05, 0x04, 0x18, 0x0F, 0x0F, 0x36, 0x75}},
};

// Names each test after its row, so a failure points to the kind and address rule concerned.
INSTANTIATE_TEST_SUITE_P(Kinds, Request, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gmpc2_test
