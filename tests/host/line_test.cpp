// The serial line over a real pseudo-terminal: buffered reads, clearing,
// short waits, hang-up.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "line.h"
#include "line_kinds.h"
#include "pty_peer.h"

namespace vxhost {
namespace {

using test::Bytes;
using test::InputQueue;
using test::PtyPeer;
using namespace std::chrono_literals;

// Reads until `n` bytes came or a second passed.
Bytes readBytes(SerialLine& line, std::size_t n) {
    Bytes got;
    auto until = std::chrono::steady_clock::now() + 1s;
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
        std::uint8_t b;
        if (line.read({&b, 1}, 1ms) == 1) got.push_back(b);
    }
    return got;
}

TEST(HostLine, ReadsAChunkAndHandsItOutByteByByte) {
    PtyPeer peer([](Bytes&) { return Bytes {}; });
    SerialLine line({peer.slavePath(), 9600, 8, 'N', 1});
    ASSERT_TRUE(line.open()) << line.error();
    Bytes sent;
    for (int i = 0; i < 300; ++i) sent.push_back(static_cast<std::uint8_t>(i));
    peer.send(sent);
    ASSERT_TRUE(line.waitReadable(1s));
    std::uint8_t first;
    ASSERT_EQ(line.read({&first, 1}), 1u);
    EXPECT_GT(line.buffered(), 0u);  // the rest of the chunk waits in the host buffer
    Bytes rest = readBytes(line, 299);
    rest.insert(rest.begin(), first);
    EXPECT_EQ(rest, sent);
}

TEST(HostLine, WritesReachTheDevice) {
    PtyPeer peer([](Bytes&) { return Bytes {}; });
    SerialLine line({peer.slavePath(), 19200, 7, 'E', 2});
    ASSERT_TRUE(line.open()) << line.error();
    Bytes out {'Q', 1, 10, 0x0D, 0x0A, 0x00};  // raw: no translation of CR, LF or NUL
    EXPECT_EQ(line.write(out), out.size());
    auto until = std::chrono::steady_clock::now() + 1s;
    while (peer.received().size() < out.size() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(peer.received(), out);
}

// A pty takes every supported format on every open, whatever the last one
// left behind, and carries bytes in all of them.
TEST(HostLine, APtyOpensInEveryFormatAgainAndAgain) {
    PtyPeer peer([](Bytes&) { return Bytes {}; });
    const LineSettings formats[] = {
        {peer.slavePath(), 9600, 8, 'E', 1}, {peer.slavePath(), 9600, 7, 'E', 1}, {peer.slavePath(), 9600, 8, 'O', 1},
        {peer.slavePath(), 9600, 7, 'N', 1}, {peer.slavePath(), 19200, 8, 'N', 2}, {peer.slavePath(), 9600, 8, 'E', 1},
    };
    for (int round = 0; round < 2; ++round) {
        for (const LineSettings& f : formats) {
            SCOPED_TRACE(describeFraming(f) + " round " + std::to_string(round));
            SerialLine line(f);
            ASSERT_TRUE(line.open()) << line.error();
            EXPECT_EQ(line.state(), LineState::Open);
            peer.send({0xA5});
            EXPECT_EQ(readBytes(line, 1), Bytes {0xA5});  // all eight bits
        }
    }
}

TEST(HostLine, PathsThatAreNoTerminalAreNamed) {
    EXPECT_EQ(lineDeviceProblem("/etc/passwd"), "is not a terminal");
    EXPECT_EQ(lineDeviceProblem("/tmp"), "is not a terminal");
    EXPECT_EQ(lineDeviceProblem("/dev/null"), "is not a terminal");
    EXPECT_EQ(lineDeviceProblem("/dev/ttyUSB-not-plugged-in"), "");  // waited for
    PtyPeer peer([](Bytes&) { return Bytes {}; });
    EXPECT_EQ(lineDeviceProblem(peer.slavePath()), "");

    SerialLine line({"/dev/null", 9600, 8, 'N', 1});
    EXPECT_FALSE(line.open());
    EXPECT_EQ(line.state(), LineState::NotATerminal);
    SerialLine missing({"/dev/ttyUSB-not-plugged-in", 9600, 8, 'N', 1});
    EXPECT_FALSE(missing.open());
    EXPECT_EQ(missing.state(), LineState::Lost);
}

TEST(HostLine, ClearDropsTheKernelQueueAndTheHostBuffer) {
    PtyPeer peer([](Bytes&) { return Bytes {}; });
    InputQueue queue(peer.slavePath());
    SerialLine line({peer.slavePath(), 9600, 8, 'N', 1});
    ASSERT_TRUE(line.open());
    peer.send({1, 2, 3, 4});
    ASSERT_TRUE(line.waitReadable(1s));
    std::uint8_t b;
    ASSERT_EQ(line.read({&b, 1}), 1u);
    peer.send({5, 6});
    ASSERT_TRUE(queue.waitFor(2)) << "5, 6 did not reach the kernel queue";
    EXPECT_EQ(line.clearInput(), (Bytes {2, 3, 4}));  // what waited in the host buffer
    EXPECT_EQ(line.buffered(), 0u);
    EXPECT_EQ(line.read({&b, 1}, 20ms), 0u);  // and 5, 6 are gone from the kernel queue
}

TEST(HostLine, AnEmptyReadWithAWaitReturnsNothing) {
    PtyPeer peer([](Bytes&) { return Bytes {}; });
    SerialLine line({peer.slavePath(), 9600, 8, 'N', 1});
    ASSERT_TRUE(line.open());
    std::uint8_t b;
    EXPECT_EQ(line.read({&b, 1}), 0u);
    EXPECT_EQ(line.read({&b, 1}, 1ms), 0u);
    EXPECT_TRUE(line.isOpen());
    EXPECT_FALSE(line.takeLost());
}

// A wait of a tick is one blocking read: it takes input that comes during the
// wait, and without input it ends after the tick with the line still open.
TEST(HostLine, AWaitOfATickTakesInputAsItComesAndEndsWithoutIt) {
    PtyPeer peer([](Bytes&) { return Bytes {}; });
    SerialLine line({peer.slavePath(), 9600, 8, 'N', 1});
    ASSERT_TRUE(line.open()) << line.error();
    auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(line.waitReadable(kLineWaitTick));
    auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_GE(waited, kLineWaitTick / 2);  // it waited, it did not spin
    EXPECT_LT(waited, 2s);
    EXPECT_TRUE(line.isOpen());
    EXPECT_FALSE(line.takeLost());

    std::thread later([&peer] {
        std::this_thread::sleep_for(30ms);
        peer.send({0x41, 0x42, 0x43});
    });
    bool ready = false;
    for (int tick = 0; tick < 20 && !ready; ++tick) ready = line.waitReadable(kLineWaitTick);
    later.join();
    ASSERT_TRUE(ready);
    EXPECT_EQ(readBytes(line, 3), (Bytes {0x41, 0x42, 0x43}));
}

TEST(HostLine, AClosedPtyIsReportedLostOnce) {
    auto peer = std::make_unique<PtyPeer>([](Bytes&) { return Bytes {}; });
    SerialLine line({peer->slavePath(), 9600, 8, 'N', 1});
    ASSERT_TRUE(line.open());
    peer.reset();
    EXPECT_FALSE(line.waitReadable(1s));
    EXPECT_FALSE(line.isOpen());
    EXPECT_TRUE(line.takeLost());
    EXPECT_FALSE(line.takeLost());
    EXPECT_NE(line.error().find("hung up"), std::string::npos) << line.error();
    // Closed, it neither reads nor writes, and waiting is a plain sleep.
    std::uint8_t b = 0;
    EXPECT_EQ(line.read({&b, 1}), 0u);
    EXPECT_EQ(line.write(Bytes {1}), 0u);
}

TEST(HostLine, OpeningAMissingDeviceNamesIt) {
    SerialLine line({"/dev/nonexistent-tty", 9600, 8, 'N', 1});
    EXPECT_FALSE(line.open());
    EXPECT_EQ(line.error(), "cannot open /dev/nonexistent-tty: No such file or directory");
}

// A pseudo-terminal has no RS-485: asked, it says so, and a line that wants
// it does not open, naming the device and the kernel's reason.
TEST(HostLine, RS485ThatTheDeviceRefusesIsAnErrorAtOpen) {
    PtyPeer peer([](Bytes&) { return Bytes {}; });
    LineSettings settings {peer.slavePath(), 9600, 8, 'N', 1};
    settings.rs485 = {true, 2, 1};
    SerialLine line(settings);
    EXPECT_FALSE(line.open());
    EXPECT_EQ(line.error(), "cannot set RS-485 on " + peer.slavePath() + ": Inappropriate ioctl for device");
    EXPECT_FALSE(line.isOpen());
    settings.rs485.enabled = false;
    SerialLine plain(settings);
    EXPECT_TRUE(plain.open()) << plain.error();
    plain.close();

    Rs485Answer asked = askRs485(peer.slavePath());
    EXPECT_EQ(asked.kind, Rs485Answer::None);
    EXPECT_EQ(asked.text, "Inappropriate ioctl for device");
    EXPECT_EQ(askRs485("/dev/no-such-tty").kind, Rs485Answer::Missing);
}

// What a terminal server said as it closed, as the line's reason.
TEST(HostLine, AServersWordsAreShownAsText) {
    struct Row {
        std::string said;
        std::string reason;
    };
    const Row rows[] {
        {"Port's device already in use\r\n", "closed by the server: «Port's device already in use»"},
        {"\r\n  busy\t now \r\n", "closed by the server: «busy now»"},
        {std::string("no\x01 \xFF", 5), "closed by the server: «no\\x01 \\xFF»"},
        {"", "connection closed by the server"},
        {" \r\n", "connection closed by the server"},
        {std::string(kMaxServerWords, 'a') + "b", "closed by the server: «" + std::string(kMaxServerWords, 'a') + "...»"},
    };
    for (const Row& r : rows) EXPECT_EQ(closedByServer(r.said), r.reason) << r.said;
}

}  // namespace
}  // namespace vxhost
