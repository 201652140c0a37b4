// The buffer between the port threads and the sender: order, the bound,
// QoS 0 while offline, what goes again after a lost connection, and the
// batches of poll records.
#include <gtest/gtest.h>

#include "mqtt_buffer.h"

namespace vxhost {
namespace {

MqttMessage msg(int n, int qos = 1) { return MqttMessage {"t", std::to_string(n), qos, false}; }

std::vector<std::string> payloads(const std::vector<MqttBuffer::Outgoing>& out) {
    std::vector<std::string> p;
    for (const auto& o : out) p.push_back(o.message->payload);
    return p;
}

// Takes and acknowledges until nothing comes; the payloads in the order sent.
std::vector<std::string> drain(MqttBuffer& b) {
    std::vector<std::string> all;
    for (auto out = b.take(); !out.empty(); out = b.take())
        for (auto& o : out) {
            all.push_back(o.message->payload);
            b.delivered(o.sequence);
        }
    return all;
}

TEST(MqttBuffer, OfflineMessagesWaitAndGoInOrderWithinTheWindow) {
    MqttBuffer b(100, 2);
    for (int n = 1; n <= 5; ++n) b.push(msg(n));
    EXPECT_TRUE(b.take().empty());  // offline: nothing goes
    b.setOnline(true);
    auto first = b.take();
    EXPECT_EQ(payloads(first), (std::vector<std::string> {"1", "2"}));
    EXPECT_TRUE(b.take().empty());  // the window is full
    EXPECT_FALSE(b.sendable());
    b.delivered(first[0].sequence);
    EXPECT_EQ(payloads(b.take()), (std::vector<std::string> {"3"}));
    EXPECT_EQ(b.counts().delivered, 1u);
    EXPECT_EQ(b.counts().waiting, 4u);
}

TEST(MqttBuffer, ALostConnectionSendsTheUnacknowledgedAgainFirst) {
    MqttBuffer b(100, 3);
    b.setOnline(true);
    for (int n = 1; n <= 5; ++n) b.push(msg(n));
    auto sent = b.take();  // 1 2 3 in flight
    b.delivered(sent[1].sequence);  // 2 acknowledged, 1 and 3 not
    b.setOnline(false);
    b.push(msg(6));
    b.delivered(sent[2].sequence);  // a late word about 3: it goes again all the same
    b.setOnline(true);
    EXPECT_EQ(drain(b), (std::vector<std::string> {"1", "3", "4", "5", "6"}));
    EXPECT_EQ(b.counts().delivered, 6u);
    EXPECT_TRUE(b.empty());
}

// A message the connection refuses is counted and gone: it frees its room
// and its place in the window, and no lost connection brings it back.
TEST(MqttBuffer, ARefusedMessageIsCountedAndGone) {
    MqttBuffer b(3, 2);
    b.setOnline(true);
    for (int n = 1; n <= 3; ++n) b.push(msg(n));
    auto sent = b.take();  // 1 2
    b.refused(sent[0].sequence);
    b.refused(sent[0].sequence);  // once only
    EXPECT_EQ(b.counts().refused, 1u);
    EXPECT_EQ(b.counts().waiting, 2u);
    EXPECT_EQ(payloads(b.take()), (std::vector<std::string> {"3"}));
    b.push(msg(4));  // room for it: nothing is dropped
    EXPECT_EQ(b.counts().dropped, 0u);
    b.setOnline(false);
    b.setOnline(true);
    EXPECT_EQ(drain(b), (std::vector<std::string> {"2", "3", "4"}));
    EXPECT_EQ(b.counts().delivered, 3u);
    EXPECT_EQ(b.counts().refused, 1u);
}

TEST(MqttBuffer, TheBoundDropsTheOldestWaitingAndCountsIt) {
    MqttBuffer b(3, 1);
    b.setOnline(true);
    b.push(msg(1));
    auto inFlight = b.take();  // 1 is on its way: the bound does not take it back
    for (int n = 2; n <= 6; ++n) b.push(msg(n));
    MqttCounts c = b.counts();
    EXPECT_EQ(c.dropped, 3u);  // 2, 3 and 4
    EXPECT_EQ(c.waiting, 3u);
    b.delivered(inFlight[0].sequence);
    EXPECT_EQ(drain(b), (std::vector<std::string> {"5", "6"}));

    MqttBuffer full(2, 2);  // everything in flight: the new message is the one dropped
    full.setOnline(true);
    full.push(msg(1));
    full.push(msg(2));
    EXPECT_EQ(full.take().size(), 2u);
    full.push(msg(3));
    EXPECT_EQ(full.counts().dropped, 1u);
    EXPECT_EQ(full.counts().waiting, 2u);
}

TEST(MqttBuffer, QosZeroIsNotKeptWhileOffline) {
    MqttBuffer b(10, 10, 4);
    auto& zero = b.addBatch("r", 0);
    b.push(msg(1, 0));
    b.append(zero, "{}");
    b.push(msg(2, 1));
    EXPECT_EQ(b.counts().unsent, 2u);
    b.setOnline(true);
    EXPECT_EQ(payloads(b.take()), (std::vector<std::string> {"2"}));
}

TEST(MqttBuffer, ARetriedMessageKeepsItsPlace) {
    MqttBuffer b(10, 2);
    b.setOnline(true);
    for (int n = 1; n <= 3; ++n) b.push(msg(n));
    auto sent = b.take();  // 1 2
    b.delivered(sent[0].sequence);
    b.retry(sent[1].sequence);   // 2 before 3 again
    EXPECT_EQ(payloads(b.take()), (std::vector<std::string> {"2", "3"}));
}

// Records of a port gather into one message of JSON lines: closed when full
// (by count or size) or by the sender's close(); each batch on its topic.
TEST(MqttBuffer, RecordsGatherIntoBatchesPerPort) {
    MqttBuffer b(1000, 100, 3, 32);
    auto& a = b.addBatch("vx/A/records", 1);
    auto& c = b.addBatch("vx/C/records", 1);
    b.setOnline(true);
    int ready = 0;
    b.onReady([&] { ++ready; });
    b.append(a, "{\"n\":1}");
    b.append(c, "{\"c\":1}");
    b.append(a, "{\"n\":2}");
    EXPECT_TRUE(b.take().empty());  // open until full or closed
    EXPECT_TRUE(b.open());
    b.append(a, "{\"n\":3}");        // the third record fills A's batch
    auto out = b.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message->topic, "vx/A/records");
    EXPECT_EQ(out[0].message->payload, "{\"n\":1}\n{\"n\":2}\n{\"n\":3}");
    EXPECT_EQ(out[0].message->records, 3u);
    EXPECT_EQ(ready, 1);
    b.delivered(out[0].sequence);
    EXPECT_EQ(b.counts().delivered, 3u);
    EXPECT_EQ(b.counts().messages, 1u);

    const std::string longRecord = "{\"long\":\"0123456789012345678901234567890\"}";  // past the size: alone
    b.append(a, longRecord);
    b.append(a, "{\"n\":5}");
    b.close();
    EXPECT_FALSE(b.open());
    EXPECT_EQ(drain(b), (std::vector<std::string> {longRecord, "{\"n\":5}", "{\"c\":1}"}));
}

// The sender sleeps only while nothing is open or waiting; the next record wakes it, once.
TEST(MqttBuffer, AnIdleSenderIsWokenByTheNextRecordOnly) {
    MqttBuffer b(1000, 100, 64);
    auto& a = b.addBatch("r", 1);
    b.setOnline(true);
    int ready = 0;
    b.onReady([&] { ++ready; });
    EXPECT_TRUE(b.idle());
    b.append(a, "1");
    b.append(a, "2");
    EXPECT_EQ(ready, 1);
    EXPECT_FALSE(b.idle());  // open records: not idle
    b.close();
    EXPECT_FALSE(b.idle());  // a message to send
    drain(b);
    EXPECT_TRUE(b.idle());
    b.push(msg(3));
    EXPECT_EQ(ready, 2);
}

// A batch dropped by the bound counts each of its records.
TEST(MqttBuffer, TheBoundDropsWholeBatchesOfTheOldestRecords) {
    MqttBuffer b(16, 100, 64);  // batches of 2 records under a bound of 16
    auto& a = b.addBatch("r", 1);
    for (int n = 1; n <= 20; ++n) b.append(a, std::to_string(n));
    EXPECT_EQ(b.counts().dropped, 4u);  // 1 2, then 3 4
    b.setOnline(true);
    std::vector<std::string> got = drain(b);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), "5\n6");
    EXPECT_EQ(got.back(), "19\n20");
    EXPECT_EQ(b.counts().delivered, 16u);
}

}  // namespace
}  // namespace vxhost
