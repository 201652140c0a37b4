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

// One scan method as the host configures it.
struct Method {
    std::string kind = "RFL";
    int station = 1;
    int buf = 100;
    unsigned address = 0;
    int size = 1;
    int hexAddress = 0;
    std::string name = "meter";
};

// The line forms by their protocol option text.
constexpr const char* kStation = "";
constexpr const char* kNoStation = "1";

class MagTest : public ::testing::Test {
protected:
    MagTest() : clock(std::make_unique<vxtest::TestClock>()), host(vxtest::LinkedSymbol) {}

    void* MakePort(const char* option, const std::vector<Method>& methods, int readTimeOut = 2,
                   int writeTimeOut = 2) {
        std::vector<vxtest::PluginHost::Member> members {
            {"no", std::to_string(kDevice)},
            {"MAX_TIME_OUT_READ", std::to_string(readTimeOut)},
            {"MAX_TIME_OUT_WRITE", std::to_string(writeTimeOut)},
            {"sScanProtocolOption", option},
            {"nScanMethodHap", std::to_string(methods.size())},
        };
        for (size_t k = 0; k < methods.size(); ++k) {
            const Method& m = methods[k];
            members.emplace_back("scanMethod", std::to_string(k) + ",0," + m.name + "," + std::to_string(m.station) +
                                                   ",0," + m.kind + "," + std::to_string(m.address) + "," +
                                                   std::to_string(m.hexAddress) + "," + std::to_string(m.buf) + "," +
                                                   std::to_string(m.size) + ",0,0,0");
        }
        return host.CreatePort(members);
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
