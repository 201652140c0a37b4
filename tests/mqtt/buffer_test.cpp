// The buffer between the port threads and the sender: order, the bound,
// QoS 0 while offline, what goes again after a lost connection, the batches
// of poll records, and the counts of each kind adding up.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mqtt_buffer.h"

namespace vxhost {
namespace {

MqttMessage msg(int n, int qos = 1) { return MqttMessage {"t", std::to_string(n), qos, false}; }

std::vector<std::string> payloads(const std::vector<MqttBuffer::Outgoing>& out) {
    std::vector<std::string> p;
    for (const auto& o : out) p.push_back(o.message->payload);
    return p;
}

// The bound holds and, for each kind, every record made is in one place.
void expectAddsUp(const MqttBuffer& b, std::size_t capacity) {
    MqttCounts c = b.counts();
    EXPECT_LE(c.waiting, capacity);
    std::size_t waiting = 0;
    for (const MqttKindCounts& k : c.kinds) {
        EXPECT_EQ(k.made, k.delivered + k.dropped + k.unsent + k.refused + k.waiting)
            << k.made << " made: " << k.delivered << " delivered, " << k.dropped << " dropped, " << k.unsent
            << " unsent, " << k.refused << " refused, " << k.waiting << " waiting";
        waiting += k.waiting;
    }
    EXPECT_EQ(c.waiting, waiting);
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

// Records of a port gather into one message, a JSON array: closed when full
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
    EXPECT_EQ(out[0].message->payload, "[{\"n\":1},{\"n\":2},{\"n\":3}]");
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
    EXPECT_EQ(drain(b), (std::vector<std::string> {"[" + longRecord + "]", "[{\"n\":5}]", "[{\"c\":1}]"}));
}

// The size bound counts the brackets and separators of each form: a batch
// never passes it unless its one record does.
TEST(MqttBuffer, EachFormKeepsItsBatchesWithinTheirSize) {
    struct Case {
        MqttBatchForm form;
        std::vector<std::string> payloads;
    };
    // Records of 7 bytes in batches of at most 16 bytes.
    for (const Case& c : {Case {MqttBatchForm::Array, {"[{\"n\":1}]", "[{\"n\":2}]", "[{\"n\":3}]"}},
                          Case {MqttBatchForm::Lines, {"{\"n\":1}\n{\"n\":2}", "{\"n\":3}"}}}) {
        SCOPED_TRACE(c.payloads.front());
        MqttBuffer b(1000, 100, 10, 16);
        auto& a = b.addBatch("r", 1, c.form);
        b.setOnline(true);
        for (int n = 1; n <= 3; ++n) b.append(a, "{\"n\":" + std::to_string(n) + "}");
        b.close();
        EXPECT_EQ(drain(b), c.payloads);
        EXPECT_EQ(b.counts().of(MqttKind::Poll).delivered, 3u);
    }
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
    EXPECT_EQ(got.front(), "[5,6]");
    EXPECT_EQ(got.back(), "[19,20]");
    EXPECT_EQ(b.counts().delivered, 16u);
}

// Records in the ports' open batches count against the bound as well: many
// ports each with a batch not yet full never take the buffer past it.
TEST(MqttBuffer, TheBoundCountsTheOpenBatchesOfEveryPort) {
    constexpr std::size_t kCapacity = 40;
    MqttBuffer b(kCapacity, 8, 4);  // batches of 4 records
    std::vector<MqttBuffer::Batch*> ports;
    for (int k = 0; k < 8; ++k) ports.push_back(&b.addBatch("vx/" + std::to_string(k) + "/records", 1));
    for (int round = 0; round < 3; ++round)
        for (MqttBuffer::Batch* port : ports) {
            b.append(*port, "{}");  // 3 a port, open: 24 records
            expectAddsUp(b, kCapacity);
        }
    for (int n = 0; n < 30; ++n) {
        b.push(MqttMessage {"vx/s", std::to_string(n), 1, true, MqttKind::Status});
        expectAddsUp(b, kCapacity);
    }
    MqttCounts c = b.counts();
    EXPECT_EQ(c.waiting, kCapacity);
    EXPECT_EQ(c.of(MqttKind::Poll).waiting, 24u);  // open records are not dropped: the oldest waiting message is
    EXPECT_EQ(c.of(MqttKind::Status).dropped, 14u);

    // Only open records and messages in flight: the new record is the one that goes.
    MqttBuffer full(32, 8, 4);
    full.setOnline(true);
    std::vector<MqttBuffer::Batch*> open;
    for (int k = 0; k < 8; ++k) open.push_back(&full.addBatch("vx/" + std::to_string(k) + "/records", 1));
    for (int round = 0; round < 3; ++round)
        for (MqttBuffer::Batch* port : open) full.append(*port, "{}");
    for (int n = 0; n < 8; ++n) full.push(MqttMessage {"vx/s", std::to_string(n), 1, true, MqttKind::Status});
    EXPECT_EQ(full.take().size(), 8u);
    full.push(MqttMessage {"vx/s", "new", 1, true, MqttKind::Status});
    full.append(*open[0], "{}");
    expectAddsUp(full, 32);
    EXPECT_EQ(full.counts().waiting, 32u);
    EXPECT_EQ(full.counts().of(MqttKind::Status).dropped, 1u);
    EXPECT_EQ(full.counts().of(MqttKind::Poll).dropped, 1u);
}

// Each kind is counted apart, and what became of it adds up to what was made.
TEST(MqttBuffer, EachKindIsCountedApart) {
    MqttBuffer b(100, 100, 4);
    auto& a = b.addBatch("vx/A/records", 1);
    auto& zero = b.addBatch("vx/Z/records", 0);
    for (int n = 0; n < 6; ++n) b.append(a, "{}");
    b.append(zero, "{}");  // QoS 0 while offline: not kept
    b.push(MqttMessage {"vx/A/status", "{}", 1, true, MqttKind::Status});
    b.push(MqttMessage {"vx/A/WORD/1", "1", 0, true, MqttKind::Value});
    b.setOnline(true);
    b.push(MqttMessage {"vx/A/write/result", "{}", 1, false, MqttKind::WriteResult});
    b.close();
    drain(b);
    MqttCounts c = b.counts();
    EXPECT_EQ(c.of(MqttKind::Poll).made, 7u);
    EXPECT_EQ(c.of(MqttKind::Poll).delivered, 6u);
    EXPECT_EQ(c.of(MqttKind::Poll).messages, 2u);
    EXPECT_EQ(c.of(MqttKind::Poll).unsent, 1u);
    EXPECT_EQ(c.of(MqttKind::Status).delivered, 1u);
    EXPECT_EQ(c.of(MqttKind::Value).unsent, 1u);
    EXPECT_EQ(c.of(MqttKind::WriteResult).delivered, 1u);
    EXPECT_EQ(c.delivered, 8u);
    EXPECT_EQ(c.messages, 4u);
    expectAddsUp(b, 100);
}

// Ports appending and pushing while the sender takes, acknowledges, loses the
// connection and refuses: at every moment the bound holds and the counts add
// up, and at the end every record made is accounted for.
TEST(MqttBuffer, TheBoundAndTheCountsHoldUnderLoad) {
    constexpr std::size_t kCapacity = 200;
    constexpr int kPorts = 6;
    constexpr int kRecords = 20000;
    MqttBuffer b(kCapacity, 16, 64);
    std::vector<MqttBuffer::Batch*> batches;
    for (int k = 0; k < kPorts; ++k) batches.push_back(&b.addBatch("vx/" + std::to_string(k) + "/records", k % 2));
    std::atomic<int> portsLeft {kPorts};
    std::vector<std::thread> ports;
    for (int k = 0; k < kPorts; ++k)
        ports.emplace_back([&, k] {
            for (int n = 0; n < kRecords; ++n) {
                b.append(*batches[static_cast<std::size_t>(k)], "{\"n\":" + std::to_string(n) + "}");
                if (n % 16 == 0) b.push(MqttMessage {"vx/s", "{}", k % 2, true, MqttKind::Status});
            }
            --portsLeft;
        });
    std::size_t snapshots = 0;
    std::size_t faults = 0;  // snapshots past the bound or not adding up
    for (int turn = 0; portsLeft > 0 || !b.empty(); ++turn) {
        if (turn % 50 == 0) b.setOnline(turn % 100 == 0 || portsLeft == 0);
        b.close();
        std::vector<MqttBuffer::Outgoing> out = b.take();
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (i % 7 == 3) b.retry(out[i].sequence);
            else if (turn % 97 == 5 && i == 0) b.refused(out[i].sequence);
            else b.delivered(out[i].sequence);
        }
        MqttCounts c = b.counts();
        bool holds = c.waiting <= kCapacity;
        for (const MqttKindCounts& k : c.kinds)
            holds = holds && k.made == k.delivered + k.dropped + k.unsent + k.refused + k.waiting;
        faults += !holds;
        ++snapshots;
    }
    for (std::thread& t : ports) t.join();
    EXPECT_EQ(faults, 0u) << "of " << snapshots << " snapshots";
    b.close();
    drain(b);
    expectAddsUp(b, kCapacity);
    MqttCounts c = b.counts();
    EXPECT_EQ(c.of(MqttKind::Poll).made, static_cast<std::uint64_t>(kPorts) * kRecords);
    EXPECT_EQ(c.waiting, 0u);
    EXPECT_GT(c.of(MqttKind::Poll).dropped, 0u);
    EXPECT_GT(c.of(MqttKind::Poll).unsent, 0u);
    EXPECT_GT(snapshots, 10u);
}

}  // namespace
}  // namespace vxhost
