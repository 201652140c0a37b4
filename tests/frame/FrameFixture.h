// Fixture of the tests that link the frame and the small test driver directly:
// a port handle, the fake host on the linked registration exports, and a
// clock that the tests set by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FakeHost.h"
#include "LinuxLib.h"
#include "dll_lib.h"

namespace vxtest {

using Host = FakeHost<0>;

inline RegistrationApi LinkedApi() {
    return RegistrationApi {
        ProtocolSetProcPlcDeviceReadContinue, ProtocolSetProcPlcDeviceWriteContinue,
        ProtocolSetProcPlcDeviceClear,        ProtocolSetProcPlcDeviceEnable,
        ProtocolSetProcDisplaySendCodeNextLine, ProtocolSetProcDisplayRecvCodeNextLine,
        ProtocolSetProcPokeValuePortWORD,     ProtocolSetProcPokeValuePortDWORD,
        ProtocolSetProcPokeValuePortFLOAT,    ProtocolSetProcPokeValuePortSTRING,
        ProtocolSetProcPokeValuePortDOUBLE,   ProtocolSetProcPokeValuePortINT64,
    };
}

inline void UnregisterAllCallbacks() {
    ProtocolSetProcPlcDeviceReadContinue(nullptr);
    ProtocolSetProcPlcDeviceWriteContinue(nullptr);
    ProtocolSetProcPlcDeviceClear(nullptr);
    ProtocolSetProcPlcDeviceEnable(nullptr);
    ProtocolSetProcPlcDeviceSetCommState(nullptr);
    ProtocolSetProcPlcDeviceSetCommBreak(nullptr);
    ProtocolSetProcPlcDeviceClearCommBreak(nullptr);
    ProtocolSetProcPlcDeviceGetInfo(nullptr);
    ProtocolSetProcPlcDeviceSetInfo(nullptr);
    ProtocolSetProcDisplaySendCode(nullptr);
    ProtocolSetProcDisplaySendCodeNextLine(nullptr);
    ProtocolSetProcDisplayRecvCode(nullptr);
    ProtocolSetProcDisplayRecvCodeNextLine(nullptr);
    ProtocolSetProcCodeStartEnd(nullptr);
    ProtocolSetProcCodeMode(nullptr);
    ProtocolSetProcPokeValuePortWORD(nullptr);
    ProtocolSetProcPokeValuePortDWORD(nullptr);
    ProtocolSetProcPokeValuePortFLOAT(nullptr);
    ProtocolSetProcPokeValuePortSTRING(nullptr);
    ProtocolSetProcPokeValuePortDOUBLE(nullptr);
    ProtocolSetProcPokeValuePortINT64(nullptr);
    ProtocolSetProcPokeFlagPort(nullptr);
    ProtocolSetProcPeekValuePortWORD(nullptr);
    ProtocolSetProcPeekValuePortDWORD(nullptr);
    ProtocolSetProcPeekValuePortFLOAT(nullptr);
    ProtocolSetProcPeekValuePortSTRING(nullptr);
    ProtocolSetProcPeekValuePortDOUBLE(nullptr);
    ProtocolSetProcPeekValuePortINT64(nullptr);
    ProtocolSetProcAddWaitWriteDigitalOut(nullptr);
    ProtocolSetProcAddWaitWriteAnalogOut(nullptr);
    ProtocolSetProcMessageDisplay(nullptr);
    ProtocolSetProcPublic("ProtocolGetTagValueString", nullptr);
    ProtocolSetProcPublic("ProtocolSetTagValueDouble", nullptr);
}

// The clock behind every timer of the frame while a FrameTest runs.
inline SYSTEMTIME g_clock {};
inline void TestClock(SYSTEMTIME* pTime) { *pTime = g_clock; }
inline void SetSecond(int second, int ms = 0) { g_clock = SYSTEMTIME {2024, 5, 3, 17, 10, 0, second, ms}; }

// A port record owned by the test.
class Port {
public:
    Port() : handle_(ProtocolAlloc()) {}
    ~Port() { ProtocolFree(handle_); }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    void Set(const char* key, const char* value) { ProtocolSetMember(handle_, key, value); }
    void* handle() const { return handle_; }
    LOCAL_PORT_STRUCT* rec() const { return static_cast<LOCAL_PORT_STRUCT*>(handle_); }
    LOCAL_PORT_STRUCT* operator->() const { return rec(); }
    std::string ErrorText() const {
        char out[VX_TEXT_BUFFER_SIZE];
        return ProtocolGetErrMsg2(handle_, out);
    }
    // Every byte of the record, to show that a call changed nothing.
    std::vector<unsigned char> Snapshot() const {
        std::vector<unsigned char> bytes(sizeof(LOCAL_PORT_STRUCT));
        memcpy(bytes.data(), handle_, bytes.size());
        return bytes;
    }

private:
    void* handle_;
};

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        UnregisterAllCallbacks();
        Host::Reset();
        SetSecond(10);
        SetLocalTimeSource(TestClock);
    }
    void TearDown() override {
        UnregisterAllCallbacks();
        SetLocalTimeSource(nullptr);
    }
    void UseHost() { Host::RegisterWith(LinkedApi()); }
};

}  // namespace vxtest
