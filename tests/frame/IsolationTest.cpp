// Two plug-ins built from the same frame, loaded into one process: each calls only
// the callbacks registered with it and keeps its own ports, titles and error texts,
// whether loaded with RTLD_LOCAL or RTLD_GLOBAL.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeHost.h"
#include "vx_protocol.h"

namespace vxtest {
namespace {

class Plugin {
public:
    Plugin(const char* path, int flags) : handle_(dlopen(path, flags)) {
        if (handle_ == nullptr) error_ = dlerror();
    }
    ~Plugin() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    template <typename F>
    F Sym(const char* name) const {
        void* p = dlsym(handle_, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F>(p);
    }

    RegistrationApi Registration() const {
        return RegistrationApi {
            Sym<decltype(RegistrationApi::readContinue)>("ProtocolSetProcPlcDeviceReadContinue"),
            Sym<decltype(RegistrationApi::writeContinue)>("ProtocolSetProcPlcDeviceWriteContinue"),
            Sym<decltype(RegistrationApi::clear)>("ProtocolSetProcPlcDeviceClear"),
            Sym<decltype(RegistrationApi::enable)>("ProtocolSetProcPlcDeviceEnable"),
            Sym<decltype(RegistrationApi::sendNextLine)>("ProtocolSetProcDisplaySendCodeNextLine"),
            Sym<decltype(RegistrationApi::recvNextLine)>("ProtocolSetProcDisplayRecvCodeNextLine"),
            Sym<decltype(RegistrationApi::pokeWord)>("ProtocolSetProcPokeValuePortWORD"),
            Sym<decltype(RegistrationApi::pokeDword)>("ProtocolSetProcPokeValuePortDWORD"),
            Sym<decltype(RegistrationApi::pokeFloat)>("ProtocolSetProcPokeValuePortFLOAT"),
            Sym<decltype(RegistrationApi::pokeString)>("ProtocolSetProcPokeValuePortSTRING"),
            Sym<decltype(RegistrationApi::pokeDouble)>("ProtocolSetProcPokeValuePortDOUBLE"),
            Sym<decltype(RegistrationApi::pokeInt64)>("ProtocolSetProcPokeValuePortINT64"),
        };
    }

    // The port exports, as a host would use them.
    void* Alloc() const { return Sym<void* (*)()>("ProtocolAlloc")(); }
    void Free(void* port) const { Sym<void (*)(void*)>("ProtocolFree")(port); }
    void Set(void* port, const char* key, const char* value) const {
        Sym<void (*)(void*, const char*, const char*)>("ProtocolSetMember")(port, key, value);
    }
    void Init(void* port) const { Sym<void (*)(void*)>("ProtocolInit")(port); }
    void UnInit(void* port) const { Sym<void (*)(void*)>("ProtocolUnInit")(port); }
    int Read(void* port, unsigned char* state, int index) const {
        return Sym<int (*)(void*, unsigned char*, int)>("ProtocolRead")(port, state, index);
    }
    int WriteWord(void* port, int station, unsigned address, double value) const {
        using Fn = int (*)(void*, int, unsigned, double, const char*, unsigned short, const char*);
        return Sym<Fn>("ProtocolWriteWord")(port, station, address, value, "", 0, "");
    }
    int WriteBlock(void* port, short size, unsigned char type) const {
        using Fn = int (*)(void*, int, unsigned, unsigned char*, const char*, unsigned short, const char*, short,
                           unsigned char);
        return Sym<Fn>("ProtocolWriteBlock")(port, 1, 0, nullptr, "", 0, "", size, type);
    }
    std::string ErrorText(void* port) const {
        char out[VX_TEXT_BUFFER_SIZE];
        return Sym<char* (*)(void*, char*)>("ProtocolGetErrMsg2")(port, out);
    }
    std::string Title() const {
        char out[VX_TITLE_BUFFER_SIZE];
        Sym<void (*)(char*)>("ProtocolGetDriverTitle")(out);
        return out;
    }

private:
    void* handle_;
    std::string error_;
};

// One configured port of a plug-in, released with it.
class PluginPort {
public:
    PluginPort(const Plugin& plugin, const char* number, const char* method) : plugin_(plugin), port_(plugin.Alloc()) {
        plugin_.Set(port_, "no", number);
        plugin_.Set(port_, "MAX_TIME_OUT_READ", "30");
        plugin_.Set(port_, "nScanMethodHap", "1");
        plugin_.Set(port_, "scanMethod", method);
        plugin_.Init(port_);
    }
    ~PluginPort() {
        plugin_.UnInit(port_);
        plugin_.Free(port_);
    }
    PluginPort(const PluginPort&) = delete;
    PluginPort& operator=(const PluginPort&) = delete;
    int Read() { return plugin_.Read(port_, &state_, 0); }
    void* handle() const { return port_; }
    std::string ErrorText() const { return plugin_.ErrorText(port_); }

private:
    const Plugin& plugin_;
    void* port_;
    unsigned char state_ = 0;
};

using HostA = FakeHost<1>;
using HostB = FakeHost<2>;
using Lines = std::vector<std::string>;

class IsolationTest : public ::testing::TestWithParam<int> {};

TEST_P(IsolationTest, EachPluginCallsOnlyItsOwnCallbacksAndKeepsItsOwnState) {
    Plugin a(VX_TEST_A_PLUGIN, GetParam());
    Plugin b(VX_TEST_B_PLUGIN, GetParam());
    ASSERT_TRUE(a.loaded()) << a.error();
    ASSERT_TRUE(b.loaded()) << b.error();
    EXPECT_EQ(a.Title(), "Test Driver A");
    EXPECT_EQ(b.Title(), "Test Driver B");

    HostA::Reset();
    HostB::Reset();
    HostA::RegisterWith(a.Registration());
    HostB::RegisterWith(b.Registration());

    PluginPort portA(a, "1", "0,0,A,5,0,T,0,0,10,2");  // WORD method
    PluginPort portB(b, "2", "0,4,B,6,0,T,0,0,20,1");  // DOUBLE method

    ASSERT_EQ(portA.Read(), VX_RESULT_CONTINUE);
    ASSERT_EQ(portB.Read(), VX_RESULT_CONTINUE);
    HostA::Answer({5, 1, 2});
    HostB::Answer({6, 9});
    EXPECT_EQ(portA.Read(), VX_RESULT_DONE);
    EXPECT_EQ(portB.Read(), VX_RESULT_DONE);
    EXPECT_EQ(a.WriteWord(portA.handle(), 7, 3, 4.0), VX_RESULT_DONE);
    EXPECT_EQ(b.WriteWord(portB.handle(), 8, 5, 6.0), VX_RESULT_DONE);

    EXPECT_EQ(HostA::log.sent, (Lines {"51 05 02", "57 07 03 04"}));
    EXPECT_EQ(HostB::log.sent, (Lines {"51 06 01", "57 08 05 06"}));
    EXPECT_EQ(HostA::log.stores, (std::vector<Store> {{'W', 1, 10, "1"}, {'W', 1, 11, "2"}}));
    EXPECT_EQ(HostB::log.stores, (std::vector<Store> {{'d', 2, 20, "9"}}));
    EXPECT_EQ(HostA::log.events.front(), "clear 1");
    EXPECT_EQ(HostB::log.events.front(), "clear 2");

    // Error texts stay with their ports.
    EXPECT_EQ(b.WriteBlock(portB.handle(), 3, 9), VX_RESULT_ERROR);
    PluginPort foreign(a, "3", "0,0,C,5,0,T,0,0,0,1");
    ASSERT_EQ(foreign.Read(), VX_RESULT_CONTINUE);
    HostA::Answer({4, 0});
    EXPECT_EQ(foreign.Read(), VX_RESULT_ERROR);
    EXPECT_EQ(foreign.ErrorText(), "Station 4 answered, want 5.");
    EXPECT_EQ(portA.ErrorText(), "");
    EXPECT_EQ(portB.ErrorText(), "This protocol is not supported BLOCK Write. (block_size=3, block_type=9(float))");
}

TEST_P(IsolationTest, UnregisteringInOnePluginLeavesTheOtherServed) {
    Plugin a(VX_TEST_A_PLUGIN, GetParam());
    Plugin b(VX_TEST_B_PLUGIN, GetParam());
    ASSERT_TRUE(a.loaded() && b.loaded());
    HostA::Reset();
    HostB::Reset();
    HostA::RegisterWith(a.Registration());
    HostB::RegisterWith(b.Registration());
    a.Sym<void (*)(VxPlcDeviceWriteContinueFn)>("ProtocolSetProcPlcDeviceWriteContinue")(nullptr);

    PluginPort portA(a, "1", "0,0,A,5,0,T,0,0,10,2");
    PluginPort portB(b, "2", "0,0,B,6,0,T,0,0,20,1");
    EXPECT_EQ(portA.Read(), VX_RESULT_CONTINUE);
    EXPECT_EQ(portB.Read(), VX_RESULT_CONTINUE);
    EXPECT_TRUE(HostA::log.sent.empty());
    EXPECT_EQ(HostB::log.sent, (Lines {"51 06 01"}));
}

INSTANTIATE_TEST_SUITE_P(LoadModes, IsolationTest, ::testing::Values(RTLD_NOW | RTLD_LOCAL, RTLD_NOW | RTLD_GLOBAL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return (info.param & RTLD_GLOBAL) ? std::string("Global") : std::string("Local");
                         });

}  // namespace
}  // namespace vxtest
