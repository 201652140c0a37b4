// The simulator's line pieces in memory: checksums, the fault injector, the replay and
// test models.
#include <gtest/gtest.h>

#include <stdexcept>

#include "checksum.h"
#include "fault.h"
#include "replay_model.h"
#include "test_model.h"

namespace vxsim {
namespace {

// Checks the checksums against fixed vectors, then drives a TestModel, a FaultInjector and a
// ReplayModel without any real line. Requests go in through receive, which keeps an unfinished
// request for the next call and returns the completed ones; ask reduces that to the answer of a
// single request, or nullopt when there is none. The injector takes a finished answer and returns
// a Delivery: chunks of bytes with delays, plus the names of the faults applied. Its random
// choices come from a seed, so the runs repeat.
std::optional<Bytes> ask(Model& m, const Bytes& request) {
    auto done = m.receive(request);
    if (done.size() != 1) return std::nullopt;
    return done[0].answer;
}

TEST(Checksum, KnownVectors) {
    EXPECT_EQ(crc16Modbus(Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}), 0xCDC5);
    Bytes f{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    appendCrc16(f);
    // The CRC goes on the line low byte first: CDC5h becomes C5 CD.
    EXPECT_EQ(f, (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
    EXPECT_TRUE(crc16Matches(f));
    f[7] ^= 1;
    EXPECT_FALSE(crc16Matches(f));
    // Sums computed by hand: (S mod 92) + 34, including the wrap of S past 92.
    EXPECT_EQ(asciiChecksum(toBytes("006010")), '}');
    // The vectors fit an S that adds each character's code less 34. 006010 gives 295 - 204 = 91,
    // and 91 + 34 = 125 is '}'; 006013 gives 94, which wraps to 2, and 36 is '$'.
    EXPECT_EQ(asciiChecksum(toBytes("006013")), '$');
    EXPECT_EQ(asciiChecksum(toBytes("009011U14")), 'y');
    EXPECT_EQ(asciiChecksum(toBytes("")), '"');
}

TEST(TestModel, ReadsWritesAndIgnoresOtherStations) {
    TestModel m(1);
    // Register r starts as r * 7 + 3, so a read of four gives 3, 10, 17, 24 after the station
    // byte.
    EXPECT_EQ(ask(m, {'Q', 1, 4}), (Bytes{1, 3, 10, 17, 24}));
    EXPECT_EQ(ask(m, {'Q', 2, 4}), std::nullopt);
    EXPECT_EQ(ask(m, {'W', 1, 2, 99}), std::nullopt);
    EXPECT_EQ(ask(m, {'W', 2, 3, 77}), std::nullopt);  // not for us: not written
    EXPECT_EQ(ask(m, {'Q', 1, 4}), (Bytes{1, 3, 10, 99, 24}));
    // Garbage before a request is skipped; a request split over two reads completes.
    EXPECT_TRUE(m.receive(Bytes{0xEE, 0x00, 'Q', 1}).empty());
    auto done = m.receive(Bytes{1});
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].answer, (Bytes{1, 3}));
    // 255 * 7 + 3 = 1788, of which the low byte is 252.
    EXPECT_EQ(m.reg(255), static_cast<std::uint8_t>((255 * 7 + 3) & 0xFF));
}

class Injector : public ::testing::Test {
protected:
    TestModel model{1};
    const Bytes answer{1, 10, 20, 30};

    // Builds a new injector with the same seed for each call, so no random state passes from one
    // fault's check to the next.
    Delivery with(FaultOptions o) {
        FaultInjector f(o, 42);
        return f.deliver(model, answer);
    }
    static Bytes joined(const Delivery& d) {
        Bytes all;
        for (const Chunk& c : d.chunks) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
        return all;
    }
};

TEST_F(Injector, RateZeroLeavesEveryAnswerAlone) {
    // Default options hold every rate at zero; many rounds are run because a single one could miss
    // a rare fault.
    FaultInjector f(FaultOptions{}, 7);
    for (int i = 0; i < 200; ++i) {
        Delivery d = f.deliver(model, answer);
        ASSERT_EQ(d.chunks.size(), 1u);
        EXPECT_EQ(d.chunks[0].delayMs, 0);
        EXPECT_EQ(d.chunks[0].bytes, answer);
        EXPECT_TRUE(d.faults.empty());
    }
}

TEST_F(Injector, RateOneAppliesEachFault) {
    EXPECT_TRUE(with({.drop = 1}).chunks.empty());

    // A data byte changes (20 ^ 5Ah = 78), whichever faults come together: once.
    EXPECT_EQ(joined(with({.corrupt = 1})), (Bytes{1, 10, 78, 30}));
    EXPECT_EQ(joined(with({.corruptSealed = 1})), (Bytes{1, 10, 78, 30}));  // the test device has no check
    // The station byte goes from 1 to 2 and the data byte is changed as well, so a foreign answer
    // cannot pass for the real data.
    EXPECT_EQ(joined(with({.foreign = 1})), (Bytes{2, 10, 78, 30}));
    Delivery all = with({.corrupt = 1, .corruptSealed = 1, .foreign = 1});
    EXPECT_EQ(joined(all), (Bytes{2, 10, 78, 30}));
    EXPECT_EQ(all.faults, "corrupt,corrupt-sealed,foreign");

    Bytes g = joined(with({.garbage = 1}));
    ASSERT_GT(g.size(), answer.size());
    // Comparing the tail shows that the garbage goes ahead of the answer and leaves the answer
    // itself whole.
    EXPECT_TRUE(std::equal(answer.begin(), answer.end(), g.end() - static_cast<std::ptrdiff_t>(answer.size())));

    Delivery s = with({.slow = 1, .slowGapMs = 9});
    ASSERT_EQ(s.chunks.size(), answer.size());
    for (std::size_t i = 0; i < s.chunks.size(); ++i) {
        EXPECT_EQ(s.chunks[i].bytes, Bytes{answer[i]});
        // The gap comes before every byte but the first: four bytes take 0 + 9 + 9 + 9 = 27 ms.
        EXPECT_EQ(s.chunks[i].delayMs, i == 0 ? 0 : 9);
    }

    Delivery l = with({.late = 1, .lateMs = 1234});
    ASSERT_EQ(l.chunks.size(), 1u);
    EXPECT_EQ(l.chunks[0].delayMs, 1234);
    EXPECT_EQ(l.chunks[0].bytes, answer);
}

TEST_F(Injector, IntermediateRateIsSeededAndMixed) {
    // Writes one mark per delivery, 'd' for dropped and '.' for sent, so two runs compare as
    // strings.
    auto run = [&](std::uint64_t seed) {
        FaultInjector f({.drop = 0.5}, seed);
        std::string pattern;
        for (int i = 0; i < 64; ++i) pattern += f.deliver(model, answer).chunks.empty() ? 'd' : '.';
        return pattern;
    };
    std::string a = run(5);
    EXPECT_EQ(a, run(5));
    EXPECT_NE(a.find('d'), std::string::npos);
    EXPECT_NE(a.find('.'), std::string::npos);
}

TEST(Replay, AnswersScriptedRequestsInOrderOrAny) {
    ReplayModel m = ReplayModel::fromText(
        "# two steps and a silent one\n"
        "> 01 03 00 00 00 0A C5 CD\n"
        "< 01 03\n"
        "< 02 AA BB\n"
        "> \"!006010}\\r\\n\"\n"
        "< \"ok\" 0D 0A\n"
        "> 0102FF\n");
    // The comment line is no step, and the two answer lines under the first request join into one
    // answer.
    ASSERT_EQ(m.steps().size(), 3u);
    EXPECT_EQ(ask(m, *fromHex("01 03 00 00 00 0A C5 CD")), *fromHex("01 03 02 AA BB"));
    EXPECT_EQ(ask(m, toBytes("!006010}\r\n")), toBytes("ok\r\n"));
    EXPECT_EQ(ask(m, Bytes{0x01, 0x02, 0xFF}), std::nullopt);  // scripted without answer
    // Out of order: any scripted request is answered; bytes no request begins with are skipped.
    auto done = m.receive(toBytes("zz!006010}\r\n"));
    // The "zz" is skipped, and the second step answers again although it was already used.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].answer, toBytes("ok\r\n"));
    EXPECT_FALSE(m.hasPartial());
    // A partial request waits for the rest.
    EXPECT_TRUE(m.receive(Bytes{0x01, 0x03}).empty());
    EXPECT_TRUE(m.hasPartial());
}

TEST(Replay, MalformedScriptsNameTheLine) {
    // In turn: half a hex byte, an answer before its request, a line of neither kind, an unclosed
    // quote, and a script without steps.
    const char* bad[] = {"> 01 0\n", "< 01\n", "> 01\nhello\n", "> \"open\n", "# nothing\n"};
    for (const char* s : bad) EXPECT_THROW(ReplayModel::fromText(s), std::runtime_error) << s;
    try {
        ReplayModel::fromText("> 01\n\n> 0G\n");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace vxsim
