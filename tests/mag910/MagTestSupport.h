// Shared pieces of the MAG910 plug-in tests: a fixture with one port of the
// linked plug-in and the test clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "LinkedPlugin.h"
#include "PluginHost.h"
#include "TestClock.h"

namespace mag910_test {

using vxtest::Bytes;

constexpr int kDevice = 4;  // port "no" = device number

// A scan method of these tests reads RFL unless it says otherwise.
struct MagDefaults : vxtest::ScanDefaults {
    static constexpr const char* kind = "RFL";
};
using Method = vxtest::ScanMethodOf<MagDefaults>;

// The line forms by their protocol option text.
constexpr const char* kStation = "";
constexpr const char* kNoStation = "1";

class MagTest : public ::testing::Test {
protected:
    MagTest() : clock(std::make_unique<vxtest::TestClock>()), host(vxtest::LinkedSymbol) {}

    void* MakePort(const char* option, const std::vector<Method>& methods, int readTimeOut = 2,
                   int writeTimeOut = 2) {
        return host.CreatePort(vxtest::PortMembers(kDevice, readTimeOut, writeTimeOut, option, methods));
    }

    // Runs a read cycle of method index with the device answering reply; the result.
    int ReadWithReply(void* port, std::string_view reply, int index = 0) {
        std::string bytes(reply);
        host.SetAnswer([this, bytes](int device, std::span<const uint8_t>) { host.QueueInput(device, bytes); });
        vxtest::ReadOutcome out = host.RunRead(port, index);
        host.SetAnswer(nullptr);
        return out.result;
    }

    // Answers every write with the meter's echo of the command line.
    void EchoWrites() {
        host.SetAnswer([this](int device, std::span<const uint8_t> frame) {
            std::string line(frame.begin(), frame.end());
            host.QueueInput(device, ">" + line.substr(1));
        });
    }

    // Time stands still unless a test moves it; a test that needs the real
    // clock (a blocking write that waits in vain) resets it.
    std::unique_ptr<vxtest::TestClock> clock;
    vxtest::PluginHost host;
};

}  // namespace mag910_test
