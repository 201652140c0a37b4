// Shared pieces of the JC-2302 plug-in tests: an independent statement of the
// frame and its XOR check, and a fixture with the linked plug-in and the clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "LinkedPlugin.h"
#include "PluginHost.h"
#include "TestClock.h"

namespace jc2302_test {

using vxtest::Bytes;

constexpr uint8_t kHost = 0xFB;

// STX, destination, source, command, N, data, XOR of bytes 1 .. N + 4, ETX.
inline Bytes Frame(uint8_t destination, uint8_t source, uint8_t command, const Bytes& data) {
    Bytes b {0x02, destination, source, command, static_cast<uint8_t>(data.size())};
    for (uint8_t d : data) b.push_back(d);
    uint8_t bcc = 0;
    for (size_t k = 1; k < b.size(); ++k) bcc ^= b[k];
    b.push_back(bcc);
    b.push_back(0x03);
    return b;
}

// A controller's reply to the host.
inline Bytes Reply(uint8_t station, uint8_t command, const Bytes& data) { return Frame(kHost, station, command, data); }

inline Bytes Filled(size_t n, uint8_t value = 0) { return Bytes(n, value); }

using vxtest::Hex;

// A scan method of these tests reads the relays of "ctrl" unless it says otherwise.
struct Jc2302Defaults : vxtest::ScanDefaults {
    static constexpr const char* kind = "RELAY";
    static constexpr const char* name = "ctrl";
};
using Method = vxtest::ScanMethodOf<Jc2302Defaults>;

constexpr int kDevice = 4;

class Jc2302Test : public ::testing::Test {
protected:
    Jc2302Test() : host(vxtest::LinkedSymbol) {}

    // A port in normal or extended mode with the methods; time-outs in seconds.
    void* MakePort(bool extended, const std::vector<Method>& methods = {}, int readTimeOut = 2, int writeTimeOut = 2,
                   const char* option = nullptr) {
        return host.CreatePort(vxtest::PortMembers(kDevice, readTimeOut, writeTimeOut,
                                                   option != nullptr ? option : (extended ? "1" : ""), methods));
    }

    // Every request is answered with these bytes.
    void AnswerWith(const Bytes& reply) {
        host.SetAnswer([this, reply](int device, std::span<const uint8_t>) { host.QueueInput(device, reply); });
    }

    // One read cycle of method index against the reply; the final result.
    int ReadWithReply(void* port, const Bytes& reply, int index = 0) {
        AnswerWith(reply);
        vxtest::ReadOutcome out = host.RunRead(port, index);
        host.SetAnswer(nullptr);
        return out.result;
    }

    vxtest::TestClock clock;
    vxtest::PluginHost host;
};

}  // namespace jc2302_test
