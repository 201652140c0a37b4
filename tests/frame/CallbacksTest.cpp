// Host callback table: wrappers while unset, argument passing once registered,
// registration by name.
#include <functional>
#include <string>
#include <vector>

#include "FrameFixture.h"

namespace vxtest {
namespace {

class CallbacksTest : public FrameTest {};

struct UnsetCase {
    const char* wrapper;
    std::function<double()> call;
    double expected;
};

TEST_F(CallbacksTest, UnsetWrappersDoNothingAndGiveTheirNeutralResult) {
    Port port;
    LOCAL_PORT_STRUCT* p = port.rec();
    uint8_t buf[4] = {};
    char text[8] = "keep";
    const UnsetCase cases[] = {
        {"PlcDeviceReadContinue", [&] { return PlcDeviceReadContinue(1, buf, 1); }, 0},
        {"PlcDeviceWriteContinue", [&] { return PlcDeviceWriteContinue(1, buf, 1); }, 0},
        {"PlcDeviceWrite", [] { return PlcDeviceWrite(1, 0x41); }, 0},
        {"PlcDeviceEnable", [] { return PlcDeviceEnable(1, 0); }, 1},
        {"PlcDeviceSetCommState", [] { return PlcDeviceSetCommState(1, 9600, 8, 0, 1); }, 0},
        {"PlcDeviceSetCommBreak", [] { return PlcDeviceSetCommBreak(1); }, 0},
        {"PlcDeviceClearCommBreak", [] { return PlcDeviceClearCommBreak(1); }, 0},
        {"PlcDeviceGetInfo", [&] { return PlcDeviceGetInfo(1, 0, buf, 4); }, 0},
        {"PlcDeviceSetInfo", [&] { return PlcDeviceSetInfo(1, 0, buf, 4); }, 0},
        {"ProtocolSetCodeStartEnd", [&] { return ProtocolSetCodeStartEnd(p, 1, 2); }, 0},
        {"ProtocolSetCodeMode", [&] { return ProtocolSetCodeMode(p, 1); }, 0},
        {"PokeWORD", [&] { return PokeWORD(p, 1, 2); }, 0},
        {"PokeDWORD", [&] { return PokeDWORD(p, 1, 2); }, 0},
        {"PokeFLOAT", [&] { return PokeFLOAT(p, 1, 2.0f); }, 0},
        {"PokeSTRING", [&] { return PokeSTRING(p, 1, "x"); }, 0},
        {"PokeDOUBLE", [&] { return PokeDOUBLE(p, 1, 2.0); }, 0},
        {"PokeINT64", [&] { return PokeINT64(p, 1, 2); }, 0},
        {"PokeFlagPort", [] { return PokeFlagPort(1, 2, 3, 4); }, 0},
        {"PeekValueWORD", [&] { return PeekValueWORD(p, 1); }, 0},
        {"PeekValueDWORD", [&] { return PeekValueDWORD(p, 1); }, 0},
        {"PeekValueFLOAT", [&] { return PeekValueFLOAT(p, 1); }, 0},
        {"PeekValueSTRING", [&] { return PeekValueSTRING(p, 1, text); }, 0},
        {"PeekValueDOUBLE", [&] { return PeekValueDOUBLE(p, 1); }, 0},
        {"PeekValueINT64", [&] { return PeekValueINT64(p, 1); }, 0},
        {"AddWaitWriteDigitalOut", [] { return AddWaitWriteDigitalOut(1, 2, 3, "t", 4, 5); }, 0},
        {"AddWaitWriteAnalogOut", [] { return AddWaitWriteAnalogOut(1, 2, 3, "t", 4, 5.0); }, 0},
        {"SharedTagGetCurr", [&] { return SharedTagGetCurr("TAG", text); }, 0},
        {"Tag9GetCurr", [&] { return Tag9GetCurr("TAG", text); }, 0},
        {"TagSetCurr", [] { return TagSetCurr("TAG", 1.0) ? 1.0 : 0.0; }, 0},
        {"void wrappers", [&] {
             PlcDeviceClear(1);
             DisplaySendCode(1, 'a');
             DisplaySendCodeString(1, "abc");
             DisplaySendCodeNextLine(1);
             DisplayRecvCode(1, 'a');
             DisplayRecvCodeString(1, "abc");
             DisplayRecvCodeNextLine(1);
             MessageDisplay("hello");
             return 0.0;
         }, 0},
    };
    for (const UnsetCase& c : cases) EXPECT_EQ(c.call(), c.expected) << c.wrapper;
    EXPECT_STREQ(text, "keep");
    std::string tag = "unchanged";
    EXPECT_EQ(Tag9GetCurr("TAG", tag), 0);
    EXPECT_EQ(tag, "unchanged");
}

// What the registered callbacks were given.
std::vector<std::string> g_calls;
void Note(std::string call) { g_calls.push_back(std::move(call)); }

TEST_F(CallbacksTest, WrappersPassTheirArgumentsWidenedAndNarrowedAsDeclared) {
    g_calls.clear();
    ProtocolSetProcPokeValuePortWORD([](int port, int address, unsigned short v) {
        Note("word " + std::to_string(port) + " " + std::to_string(address) + " " + std::to_string(v));
        return 11;
    });
    ProtocolSetProcPokeValuePortFLOAT([](int, int, double v) {
        Note("float " + Number(v));
        return 12;
    });
    ProtocolSetProcPeekValuePortFLOAT([](int, int) { return 0.1; });
    ProtocolSetProcPlcDeviceEnable([](int device, int flag) {
        Note("enable " + std::to_string(device) + " " + std::to_string(flag));
        return 0;
    });
    ProtocolSetProcPlcDeviceSetCommState([](int device, unsigned baud, int a, int b, int c) {
        Note("comm " + std::to_string(device) + " " + std::to_string(baud) + " " + std::to_string(a) + " " +
             std::to_string(b) + " " + std::to_string(c));
        return 13;
    });
    ProtocolSetProcPlcDeviceWriteContinue([](int device, const unsigned char* bytes, int count) {
        Note("write " + std::to_string(device) + " " + Hex(bytes, count));
        return count;
    });
    ProtocolSetProcDisplaySendCode([](int port, unsigned char c) { Note("show " + std::to_string(port) + " " + char(c)); });
    ProtocolSetProcDisplayRecvCode([](int port, unsigned char c) { Note("seen " + std::to_string(port) + " " + char(c)); });

    Port port;
    port.Set("no", "40000");  // -25536
    EXPECT_EQ(PokeWORD(port.rec(), 65535, 65534), 11);
    EXPECT_EQ(PokeFLOAT(port.rec(), 0, 0.1f), 12);
    EXPECT_EQ(PeekValueFLOAT(port.rec(), 0), 0.1f);
    EXPECT_EQ(PlcDeviceEnable(4, -1), 0);
    EXPECT_EQ(PlcDeviceSetCommState(4, 4000000000u, -1, 7, -128), 13);
    EXPECT_EQ(PlcDeviceWrite(4, 0xAB), 1);
    DisplaySendCodeString(2, "ab");
    DisplayRecvCodeString(2, "c");
    EXPECT_EQ(g_calls, (std::vector<std::string> {
                           "word -25536 65535 65534",
                           "float " + Number(static_cast<double>(0.1f)),
                           "enable 4 -1",
                           "comm 4 4000000000 -1 7 -128",
                           "write 4 AB",
                           "show 2 a",
                           "show 2 b",
                           "seen 2 c",
                       }));

    ProtocolSetProcPlcDeviceEnable(nullptr);  // a null pointer unregisters
    EXPECT_EQ(PlcDeviceEnable(4, 0), 1);
}

int g_lastTagSource = 0;

TEST_F(CallbacksTest, PublicRegistrationKnowsTwoNamesOnly) {
    auto getTag = [](const char* tag, char* out) {
        g_lastTagSource = 1;
        snprintf(out, 32, "%s=7", tag);
        return 1;
    };
    auto otherGetTag = [](const char*, char*) {
        g_lastTagSource = 2;
        return 1;
    };
    auto setTag = [](const char*, double v) { return v > 0 ? 1 : 0; };
    ProtocolSetProcPublic("ProtocolGetTagValueString", reinterpret_cast<void*>(+getTag));
    ProtocolSetProcPublic("ProtocolSetTagValueDouble", reinterpret_cast<void*>(+setTag));
    for (const char* name : {"ProtocolGetTagValueDouble", "protocolgettagvaluestring", "", static_cast<const char*>(nullptr)})
        ProtocolSetProcPublic(name, reinterpret_cast<void*>(+otherGetTag));

    char out[VX_TEXT_BUFFER_SIZE] = {};
    EXPECT_EQ(SharedTagGetCurr("A", out), 1);
    EXPECT_STREQ(out, "A=7");
    EXPECT_EQ(g_lastTagSource, 1);
    EXPECT_TRUE(TagSetCurr("A", 2.0));
    EXPECT_FALSE(TagSetCurr("A", -2.0));

    std::string value = "old";
    EXPECT_EQ(Tag9GetCurr("B", value), 1);
    EXPECT_EQ(value, "B=7");
    ProtocolSetProcPublic("ProtocolGetTagValueString",
                          reinterpret_cast<void*>(+[](const char*, char*) { return 0; }));
    EXPECT_EQ(Tag9GetCurr("B", value), 0);
    EXPECT_EQ(value, "B=7");  // a failed read leaves the string
}

}  // namespace
}  // namespace vxtest
