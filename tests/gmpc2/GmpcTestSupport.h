// Shared pieces of the GMPC-II plug-in tests: an independent statement of the
// link frame and its sum, and a fixture with the linked plug-in, the test
// clock and one port.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LinkedPlugin.h"
#include "PluginHost.h"
#include "TestClock.h"

namespace gmpc2_test {

using vxtest::Bytes;

// 8-bit sum of the bytes.
inline uint8_t Sum8(const Bytes& bytes, size_t from, size_t to) {
    unsigned sum = 0;
    for (size_t k = from; k < to; ++k) sum += bytes[k];
    return static_cast<uint8_t>(sum);
}

// FFh 00h, station, length, body (command and data), sum of station .. last body byte.
inline Bytes Frame(uint8_t station, const Bytes& body) {
    Bytes b {0xFF, 0x00, station, static_cast<uint8_t>(body.size())};
    for (uint8_t x : body) b.push_back(x);
    b.push_back(Sum8(b, 2, b.size()));
    return b;
}

// The body with its inner checksum (sum of the body bytes) appended.
inline Bytes WithInner(Bytes body) {
    body.push_back(Sum8(body, 0, body.size()));
    return body;
}

// A reply of exactly n bytes: command, then data filled from `data` and with
// zeros, the frame checksum last.
inline Bytes ReplyOfLength(uint8_t station, uint8_t command, const Bytes& data, size_t n) {
    Bytes body {command};
    body.insert(body.end(), data.begin(), data.end());
    body.resize(n - 5, 0);
    return Frame(station, body);
}

using vxtest::Hex;

// Big-endian bytes of an IEEE single.
inline Bytes FloatBytes(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
            static_cast<uint8_t>(u)};
}

// One scan method as the host configures it.
// A scan method of these tests reads a GIPAM at station 5 unless it says otherwise.
struct GmpcDefaults : vxtest::ScanDefaults {
    static constexpr const char* kind = "GIPAM";
    static constexpr int size = 20;
    static constexpr int station = 5;
    static constexpr int valueType = 4;  // DOUBLE: integer and real stores both arrive unrounded
    static constexpr const char* name = "relay";
};
using Method = vxtest::ScanMethodOf<GmpcDefaults>;

constexpr int kDevice = 3;

class GmpcTest : public ::testing::Test {
protected:
    GmpcTest() : host(vxtest::LinkedSymbol) {}

    void* MakePort(const std::vector<Method>& methods, int readTimeOut = 2, int writeTimeOut = 2) {
        return host.CreatePort(vxtest::PortMembers(kDevice, readTimeOut, writeTimeOut, "", methods));
    }
    void* MakePort(const Method& method = {}) { return MakePort(std::vector<Method> {method}); }

    // Runs a read cycle, the device answering the request with the bytes.
    int ReadWithReply(void* port, const Bytes& reply, int index = 0) {
        host.SetAnswer([&](int device, std::span<const uint8_t>) { host.QueueInput(device, reply); });
        vxtest::ReadOutcome out = host.RunRead(port, index);
        host.SetAnswer(nullptr);
        return out.result;
    }

    // Answers the sent frames in turn with the replies (nothing once they run out).
    void AnswerInTurn(std::vector<Bytes> replies) {
        answers_ = std::move(replies);
        next_ = 0;
        host.SetAnswer([this](int device, std::span<const uint8_t>) {
            if (next_ < answers_.size()) host.QueueInput(device, answers_[next_++]);
        });
    }

    std::vector<std::string> SentHex() const {
        std::vector<std::string> out;
        for (const auto& f : host.Sent()) out.push_back(Hex(f.bytes));
        return out;
    }

    vxtest::TestClock clock;
    vxtest::PluginHost host;

private:
    std::vector<Bytes> answers_;
    size_t next_ = 0;
};

}  // namespace gmpc2_test
