// The buffer between the port threads and the sender: order, the bound,
// QoS 0 while offline, and what goes again after a lost connection.
#include <gtest/gtest.h>

#include "mqtt_buffer.h"

namespace vxhost {
namespace {

using namespace std::chrono_literals;

MqttMessage msg(int n, int qos = 1) { return MqttMessage {"t", std::to_string(n), qos, false}; }

std::vector<std::string> payloads(const std::vector<MqttBuffer::Outgoing>& out) {
    std::vector<std::string> p;
    for (const auto& o : out) p.push_back(o.message.payload);
    return p;
}

auto soon() { return std::chrono::steady_clock::now() + 10ms; }

TEST(MqttBuffer, OfflineMessagesWaitAndGoInOrderWithinTheWindow) {
    MqttBuffer b(100, 2);
    for (int n = 1; n <= 5; ++n) b.push(msg(n));
    EXPECT_TRUE(b.take(soon()).empty());  // offline: nothing goes
    b.setOnline(true);
    auto first = b.take(soon());
    EXPECT_EQ(payloads(first), (std::vector<std::string> {"1", "2"}));
    EXPECT_TRUE(b.take(soon()).empty());  // the window is full
    b.delivered(first[0].sequence);
    EXPECT_EQ(payloads(b.take(soon())), (std::vector<std::string> {"3"}));
    EXPECT_EQ(b.counts().delivered, 1u);
    EXPECT_EQ(b.counts().waiting, 4u);
}

TEST(MqttBuffer, ALostConnectionSendsTheUnacknowledgedAgainFirst) {
    MqttBuffer b(100, 3);
    b.setOnline(true);
    for (int n = 1; n <= 5; ++n) b.push(msg(n));
    auto sent = b.take(soon());  // 1 2 3 in flight
    b.delivered(sent[1].sequence);  // 2 acknowledged, 1 and 3 not
    b.setOnline(false);
    b.push(msg(6));
    b.delivered(sent[2].sequence);  // a late word about 3: it goes again all the same
    b.setOnline(true);
    std::vector<std::string> all;
    for (int i = 0; i < 4; ++i) {
        auto out = b.take(soon());
        for (auto& o : out) b.delivered(o.sequence);
        auto p = payloads(out);
        all.insert(all.end(), p.begin(), p.end());
    }
    EXPECT_EQ(all, (std::vector<std::string> {"1", "3", "4", "5", "6"}));
    EXPECT_EQ(b.counts().delivered, 6u);
    EXPECT_TRUE(b.empty());
}

TEST(MqttBuffer, TheBoundDropsTheOldestWaitingAndCountsIt) {
    MqttBuffer b(3, 1);
    b.setOnline(true);
    b.push(msg(1));
    auto inFlight = b.take(soon());  // 1 is on its way: the bound does not take it back
    for (int n = 2; n <= 6; ++n) b.push(msg(n));
    MqttCounts c = b.counts();
    EXPECT_EQ(c.dropped, 3u);  // 2, 3 and 4
    EXPECT_EQ(c.waiting, 3u);
    b.delivered(inFlight[0].sequence);
    std::vector<std::string> all;
    for (int i = 0; i < 3; ++i)
        for (auto& o : b.take(soon())) {
            all.push_back(o.message.payload);
            b.delivered(o.sequence);
        }
    EXPECT_EQ(all, (std::vector<std::string> {"5", "6"}));

    MqttBuffer full(2, 2);  // everything in flight: the new message is the one dropped
    full.setOnline(true);
    full.push(msg(1));
    full.push(msg(2));
    EXPECT_EQ(full.take(soon()).size(), 2u);
    full.push(msg(3));
    EXPECT_EQ(full.counts().dropped, 1u);
    EXPECT_EQ(full.counts().waiting, 2u);
}

TEST(MqttBuffer, QosZeroIsNotKeptWhileOffline) {
    MqttBuffer b(10, 10);
    b.push(msg(1, 0));
    b.push(msg(2, 1));
    EXPECT_EQ(b.counts().unsent, 1u);
    b.setOnline(true);
    EXPECT_EQ(payloads(b.take(soon())), (std::vector<std::string> {"2"}));
}

TEST(MqttBuffer, ARetriedMessageKeepsItsPlace) {
    MqttBuffer b(10, 2);
    b.setOnline(true);
    for (int n = 1; n <= 3; ++n) b.push(msg(n));
    auto sent = b.take(soon());  // 1 2
    b.delivered(sent[0].sequence);
    b.retry(sent[1].sequence);   // 2 before 3 again
    EXPECT_EQ(payloads(b.take(soon())), (std::vector<std::string> {"2", "3"}));
}

}  // namespace
}  // namespace vxhost
