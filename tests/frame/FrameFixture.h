// Fixture of the tests that link the frame and the small test driver directly:
// a port handle, the in-memory host of the kit on the linked exports (its
// callbacks registered when a test asks for them), the test clock, and the
// host's records in short texts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "LinkedPlugin.h"
#include "PluginHost.h"
#include "TestClock.h"
#include "dll_lib.h"

namespace vxtest {

inline std::string Number(double v) {
    char text[64];
    snprintf(text, sizeof text, "%.17g", v);
    return text;
}

inline std::string Hex(const unsigned char* bytes, int count) {
    return Hex(std::span<const uint8_t>(bytes, static_cast<size_t>(count > 0 ? count : 0)));
}

// A store as the tests write it: the buffer's letter ('W' WORD, 'D' DWORD,
// 'F' FLOAT, 'S' STRING, 'd' DOUBLE, 'I' INT64), the port, the address and the
// value as a text.
struct Store {
    char kind;
    int port;
    int address;
    std::string value;
    bool operator==(const Store&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Store& s) {
    return os << s.kind << " port " << s.port << " @" << s.address << " = " << s.value;
}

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
    // No callback is registered until a test uses the host.
    FrameTest() : host(LinkedSymbol) { host.RegisterCallbacks(false); }
    void SetUp() override { SetSecond(10); }
    void TearDown() override { UnregisterAllCallbacks(); }

    void UseHost() { host.RegisterCallbacks(true); }
    void UnregisterAllCallbacks() { host.RegisterCallbacks(false); }
    // The clock behind every timer of the frame: 10:00:second.ms.
    void SetSecond(int second, int ms = 0) { clock.Set(10, 0, second, ms); }

    // The device's answer, ready on the line of device (the port's number).
    void Answer(int device, std::initializer_list<uint8_t> bytes) {
        Bytes b(bytes);
        host.QueueInput(device, std::span<const uint8_t>(b));
    }

    // The line callbacks in call order: "clear D", "send D <hex>", "sendline P",
    // "recvline P", "enable D F" (the reads of the line not among them).
    std::vector<std::string> Trace() const {
        std::vector<std::string> lines;
        size_t sent = 0, enabled = 0;
        for (const CallEvent& e : host.Events()) {
            std::string n = std::to_string(e.number);
            if (e.name == "PlcDeviceClear") lines.push_back("clear " + n);
            else if (e.name == "PlcDeviceWriteContinue" && sent < host.Sent().size())
                lines.push_back("send " + n + " " + Hex(host.Sent()[sent++].bytes));
            else if (e.name == "DisplaySendCodeNextLine") lines.push_back("sendline " + n);
            else if (e.name == "DisplayRecvCodeNextLine") lines.push_back("recvline " + n);
            else if (e.name == "PlcDeviceEnable" && enabled < host.EnableCalls().size())
                lines.push_back("enable " + n + " " + std::to_string(host.EnableCalls()[enabled++].second));
        }
        return lines;
    }
    // The hex of every frame sent.
    std::vector<std::string> SentHex() const {
        std::vector<std::string> frames;
        for (const SentFrame& f : host.Sent()) frames.push_back(Hex(f.bytes));
        return frames;
    }
    // Every store, in call order; integers exact, numbers "%.17g".
    std::vector<Store> Stores() {
        std::vector<Store> stores;
        for (const StoreRecord& r : host.Buffers().log) {
            switch (r.type) {
                case BufferType::Word: stores.push_back({'W', r.port, r.address, std::to_string(r.integer)}); break;
                case BufferType::DWord: stores.push_back({'D', r.port, r.address, std::to_string(r.integer)}); break;
                case BufferType::Float: stores.push_back({'F', r.port, r.address, Number(r.number)}); break;
                case BufferType::String: stores.push_back({'S', r.port, r.address, r.text}); break;
                case BufferType::Double: stores.push_back({'d', r.port, r.address, Number(r.number)}); break;
                case BufferType::Int64: stores.push_back({'I', r.port, r.address, std::to_string(r.integer)}); break;
            }
        }
        return stores;
    }
    int LineReads() const { return host.EventCount("PlcDeviceReadContinue"); }

    TestClock clock;
    PluginHost host;
};

}  // namespace vxtest
