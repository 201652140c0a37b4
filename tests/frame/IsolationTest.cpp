// Two plug-ins built from the same frame, loaded into one process: each calls only
// the callbacks registered with it and keeps its own ports, titles and error texts,
// whether loaded with RTLD_LOCAL or RTLD_GLOBAL.  Each is served by a host of
// the kit in a slot of its own, so each has callbacks of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PluginHost.h"

namespace vxtest {
namespace {

using Lines = std::vector<std::string>;

// The frames a host's plug-in sent, in hex.
Lines SentHex(const PluginHost& host) {
    Lines frames;
    for (const SentFrame& f : host.Sent()) frames.push_back(Hex(f.bytes));
    return frames;
}

// The stores: buffer, port, address and value.
struct Stored {
    BufferType type;
    int port;
    int address;
    double value;
    bool operator==(const Stored&) const = default;
};
std::vector<Stored> StoresOf(PluginHost& host) {
    std::vector<Stored> stores;
    for (const StoreRecord& r : host.Buffers().log) stores.push_back({r.type, r.port, r.address, r.number});
    return stores;
}

void Queue(PluginHost& host, int device, Bytes bytes) { host.QueueInput(device, std::span<const uint8_t>(bytes)); }

class IsolationTest : public ::testing::TestWithParam<bool> {
protected:
    IsolationTest() : a(VX_TEST_A_PLUGIN, 0, GetParam()), b(VX_TEST_B_PLUGIN, 1, GetParam()) {}
    PluginHost a;
    PluginHost b;
};

TEST_P(IsolationTest, EachPluginCallsOnlyItsOwnCallbacksAndKeepsItsOwnState) {
    EXPECT_EQ(a.DriverTitle(), "Test Driver A");
    EXPECT_EQ(b.DriverTitle(), "Test Driver B");

    void* portA = a.CreatePort({{"no", "1"}, {"MAX_TIME_OUT_READ", "30"}, {"nScanMethodHap", "1"},
                                {"scanMethod", "0,0,A,5,0,T,0,0,10,2"}});  // WORD method
    void* portB = b.CreatePort({{"no", "2"}, {"MAX_TIME_OUT_READ", "30"}, {"nScanMethodHap", "1"},
                                {"scanMethod", "0,4,B,6,0,T,0,0,20,1"}});  // DOUBLE method
    unsigned char stateA = 0, stateB = 0;
    ASSERT_EQ(a.ReadStep(portA, &stateA, 0), VX_RESULT_CONTINUE);
    ASSERT_EQ(b.ReadStep(portB, &stateB, 0), VX_RESULT_CONTINUE);
    Queue(a, 1, {5, 1, 2});
    Queue(b, 2, {6, 9});
    EXPECT_EQ(a.ReadStep(portA, &stateA, 0), VX_RESULT_DONE);
    EXPECT_EQ(b.ReadStep(portB, &stateB, 0), VX_RESULT_DONE);
    EXPECT_EQ(a.WriteWord(portA, 7, 3, 4.0, ""), VX_RESULT_DONE);
    EXPECT_EQ(b.WriteWord(portB, 8, 5, 6.0, ""), VX_RESULT_DONE);

    EXPECT_EQ(SentHex(a), (Lines {"51 05 02", "57 07 03 04"}));
    EXPECT_EQ(SentHex(b), (Lines {"51 06 01", "57 08 05 06"}));
    EXPECT_EQ(StoresOf(a), (std::vector<Stored> {{BufferType::Word, 1, 10, 1}, {BufferType::Word, 1, 11, 2}}));
    EXPECT_EQ(StoresOf(b), (std::vector<Stored> {{BufferType::Double, 2, 20, 9}}));
    EXPECT_EQ(a.ClearCount(1), 1);
    EXPECT_EQ(b.ClearCount(2), 1);
    EXPECT_EQ(a.ClearCount(2) + b.ClearCount(1), 0);

    // Error texts stay with their ports.
    EXPECT_EQ(b.WriteBlock(portB, 1, 0, nullptr, "", 0, "", 3, 9), VX_RESULT_ERROR);
    void* foreign = a.CreatePort({{"no", "3"}, {"MAX_TIME_OUT_READ", "30"}, {"nScanMethodHap", "1"},
                                  {"scanMethod", "0,0,C,5,0,T,0,0,0,1"}});
    unsigned char state = 0;
    ASSERT_EQ(a.ReadStep(foreign, &state, 0), VX_RESULT_CONTINUE);
    Queue(a, 3, {4, 0});
    EXPECT_EQ(a.ReadStep(foreign, &state, 0), VX_RESULT_ERROR);
    EXPECT_EQ(a.ErrorText(foreign), "Station 4 answered, want 5.");
    EXPECT_EQ(a.ErrorText(portA), "");
    EXPECT_EQ(b.ErrorText(portB), "This protocol is not supported BLOCK Write. (block_size=3, block_type=9(float))");
}

TEST_P(IsolationTest, UnregisteringInOnePluginLeavesTheOtherServed) {
    a.Api().ProtocolSetProcPlcDeviceWriteContinue(nullptr);
    void* portA = a.CreatePort({{"no", "1"}, {"MAX_TIME_OUT_READ", "30"}, {"nScanMethodHap", "1"},
                                {"scanMethod", "0,0,A,5,0,T,0,0,10,2"}});
    void* portB = b.CreatePort({{"no", "2"}, {"MAX_TIME_OUT_READ", "30"}, {"nScanMethodHap", "1"},
                                {"scanMethod", "0,0,B,6,0,T,0,0,20,1"}});
    unsigned char stateA = 0, stateB = 0;
    EXPECT_EQ(a.ReadStep(portA, &stateA, 0), VX_RESULT_CONTINUE);
    EXPECT_EQ(b.ReadStep(portB, &stateB, 0), VX_RESULT_CONTINUE);
    EXPECT_TRUE(a.Sent().empty());
    EXPECT_EQ(SentHex(b), (Lines {"51 06 01"}));
}

INSTANTIATE_TEST_SUITE_P(LoadModes, IsolationTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Global") : std::string("Local");
                         });

}  // namespace
}  // namespace vxtest
