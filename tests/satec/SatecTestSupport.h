// Shared pieces of the SATEC RPT091 plug-in tests: an independent statement of
// both checksums, builders of device replies, and a fixture with one port.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "LinkedPlugin.h"
#include "DrawnItems.h"
#include "PluginHost.h"
#include "TestClock.h"

namespace satec_test {

using vxtest::Bytes;

// Printable checksum character of an ASCII frame over its bytes after "!".
inline char AsciiSum(std::string_view body) {
    unsigned sum = 0;
    for (unsigned char c : body) sum = (sum + c + 65536 - 34) % 65536;
    return static_cast<char>(sum % 92 + 34);
}

// "!" body checksum CR LF; body is count, station, command and data.
inline std::string AsciiFrame(std::string_view body) {
    return "!" + std::string(body) + AsciiSum(body) + "\r\n";
}

// A reply frame with its count filled in: station "%02d", command, data.
inline std::string AsciiReply(int station, char command, std::string_view data) {
    char head[16];
    std::snprintf(head, sizeof head, "%03d%02d%c", static_cast<int>(data.size()) + 6, station, command);
    return AsciiFrame(std::string(head) + std::string(data));
}

// CRC-16 of Modbus RTU, bit by bit: initial FFFFh, reflected polynomial A001h.
inline uint16_t ModbusCrc(const Bytes& bytes) {
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

// The bytes followed by their CRC, low byte first.
inline Bytes WithCrc(Bytes bytes) {
    uint16_t crc = ModbusCrc(bytes);
    bytes.push_back(static_cast<uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    return bytes;
}

// Normal reply of a register read: slave, 03h, byte count, registers, CRC.
inline Bytes ModbusReadReply(uint8_t slave, const std::vector<uint16_t>& registers) {
    Bytes b {slave, 0x03, static_cast<uint8_t>(2 * registers.size())};
    for (uint16_t r : registers) {
        b.push_back(static_cast<uint8_t>(r >> 8));
        b.push_back(static_cast<uint8_t>(r & 0xFF));
    }
    return WithCrc(b);
}

using vxtest::Hex;

inline Bytes ToBytesOf(std::string_view text) { return vxtest::ToBytes(text); }

inline std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

using Method = vxtest::ScanMethod;

constexpr int kDevice = 3;  // port "no" = device number

// Generous enough that a reply already queued never meets a second boundary.
constexpr int kAnsweredTimeOut = 2;

class SatecTest : public ::testing::Test {
protected:
    // The plug-in is linked into the test program; its clock stands still
    // until the host waits for a byte that is not there, which takes 1 ms.
    SatecTest() : host(vxtest::LinkedSymbol) { host.SetIdle([this] { clock.Advance(1); }); }

    // A port in the given form with the methods; time-outs in seconds.
    void* MakePort(bool modbus, const std::vector<Method>& methods, int readTimeOut = kAnsweredTimeOut,
                   int writeTimeOut = kAnsweredTimeOut, const char* option = nullptr) {
        return host.CreatePort(vxtest::PortMembers(kDevice, readTimeOut, writeTimeOut,
                                                   option != nullptr ? option : (modbus ? "1" : ""), methods));
    }

    // Runs a read cycle of method index, the device answering the request with
    // reply; the final result.  The state byte stays 1 once the request is out.
    int ReadWithReply(void* port, const Bytes& reply, int index = 0) {
        host.SetAnswer([&](int device, std::span<const uint8_t>) { host.QueueInput(device, reply); });
        vxtest::ReadOutcome out = host.RunRead(port, index);
        host.SetAnswer(nullptr);
        EXPECT_EQ(out.state, 1);
        return out.result;
    }
    int ReadWithReply(void* port, std::string_view reply, int index = 0) {
        return ReadWithReply(port, vxtest::ToBytes(reply), index);
    }

    // The read size the description shows for method index.
    int DescribedReadSize(void* port, int index = 0) {
        auto items = vxtest::ParseDrawnItems(host.DrawMethod(port, 0, 0, index, 8, 16));
        return items.size() == 5 ? std::stoi(items[4].text) : -1;
    }

    // Answers every write the way a meter acknowledges it: Modbus by echoing the
    // request, ASCII with a short frame of the same station and command.
    void AcknowledgeWrites() {
        host.SetAnswer([this](int device, std::span<const uint8_t> frame) {
            if (frame.size() >= 7 && frame[0] == '!')
                host.QueueInput(device, AsciiFrame("006" + std::string(frame.begin() + 4, frame.begin() + 7)));
            else
                host.QueueInput(device, frame);
        });
    }

    vxtest::TestClock clock {10, 0, 0, 500};
    vxtest::PluginHost host;
};

}  // namespace satec_test
