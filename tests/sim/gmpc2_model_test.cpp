// The GMPC-II master model in memory: its framing rule, the state its writes
// leave for the next read, the error report on demand, and the device module
// stations' refusals and setting panels.
#include <gtest/gtest.h>

#include <tuple>

#include "gmpc2_master.h"

namespace vxsim::gmpc2 {
namespace {

// Feeds hand-built request frames to a Master held in memory and checks its answers byte by byte.
// Each test gets a fresh Master from its fixture, so selects, written pages and error reports last
// from one request to the next within a test but not across tests. Some bodies go through
// withInner for an inner sum, then frame wraps them; receive returns the completed requests, each
// with an answer or none. In an answer the body starts at byte 4 and the last byte is the sum.
class Gmpc2Model : public ::testing::Test {
protected:
    Master master {parseStations("1:GIPAM,4:gimac3,5:IMC2,6:PAM2000")};

    // Gives nullopt both when the bytes do not complete exactly one request and when that request
    // has no answer, so a nullopt does not tell the two apart.
    std::optional<Bytes> ask(const Bytes& request) {
        auto done = master.receive(request);
        if (done.size() != 1) return std::nullopt;
        return done[0].answer;
    }
};

TEST_F(Gmpc2Model, FramingSkipsWhatCannotStartAFrameAndBadSums) {
    Bytes good = frame(1, {0x11});
    Bytes bad = good;
    // Only the sum is spoiled; the body stays that of the good frame.
    bad.back() ^= 1;
    Bytes line {0x12, 0x00, 0xFF, 0x13};
    line.insert(line.end(), bad.begin(), bad.end());
    line.insert(line.end(), good.begin(), good.end());
    auto done = master.receive(line);
    // One entry means the spoiled frame was dropped whole, not listed as a request without an
    // answer.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].request, good);
    ASSERT_TRUE(done[0].answer);
    EXPECT_EQ((*done[0].answer)[4], 0x11);
    EXPECT_EQ(done[0].answer->size(), 5u + 13u);  // command and three floats
}

TEST_F(Gmpc2Model, UnknownStationIsSilent) { EXPECT_EQ(ask(frame(9, {0x10})), std::nullopt); }

TEST_F(Gmpc2Model, BreakerExecuteNeedsItsSelect) {
    EXPECT_EQ((*ask(frame(1, withInner({0x2D, 0x55, 0x9F, 0x69}))))[4], 0xA1);
    EXPECT_EQ(ask(frame(1, withInner({0x2E, 0xAA, 0x60, 0x96})))->size(), 9u);
    // The same bytes as the first request, now accepted because the 2Eh select came between. The
    // operands of the two are bitwise complements: 55 9F 69 against AA 60 96.
    EXPECT_EQ((*ask(frame(1, withInner({0x2D, 0x55, 0x9F, 0x69}))))[4], 0xA0);
    EXPECT_TRUE(master.station(1)->breakerClosed);
    EXPECT_EQ((*ask(frame(1, {0x10})))[6], 1);  // the status read shows it closed
}

TEST_F(Gmpc2Model, PageWriteIsSeenByTheNextPageRead) {
    Bytes page1 {0x00, 0x07, 0x00, 0x08, 0x40, 0x20, 0x00, 0x00, 0x00, 0x09};
    Bytes write {0x2D, 0x01};
    write.insert(write.end(), page1.begin(), page1.end());
    EXPECT_EQ(ask(frame(4, withInner(write))), std::nullopt);  // GIMAC3 page writes are not answered
    Bytes read = *ask(frame(4, {0x1D, 0x01}));
    EXPECT_EQ(Bytes(read.begin() + 6, read.begin() + 16), page1);

    Bytes imc2 {0x2D, 0x02, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ((*ask(frame(5, withInner(imc2))))[4], 0xA0);
    Bytes back = *ask(frame(5, {0x1D, 0x02}));
    // One more byte stands ahead of the data than in the GIMAC3 answer: 7 + 6 data bytes + 2 at
    // the end = 15.
    ASSERT_EQ(back.size(), 15u);
    EXPECT_EQ(Bytes(back.begin() + 7, back.begin() + 13), (Bytes {1, 2, 3, 4, 5, 6}));
}

TEST_F(Gmpc2Model, Pam2000SelectExecuteAndErrorReport) {
    EXPECT_EQ((*ask(frame(6, withInner({0x2A, 0x00, 7}))))[4], 0xA1);  // execute without select
    // AAh selects point 7 and 00h executes it; an accepted step echoes 2Ah.
    EXPECT_EQ((*ask(frame(6, withInner({0x2A, 0xAA, 7}))))[4], 0x2A);
    EXPECT_EQ((*ask(frame(6, withInner({0x2A, 0x00, 7}))))[4], 0x2A);
    master.setErrorReport(6, {3, 0x0024});
    Bytes r = *ask(frame(6, withInner({0x11, 0, 0})));
    // 4 bytes of head, six AA 55 pairs at 4 to 15, the ID at 16, the code at 17 and 18 with the
    // high byte first, and 2 more make 21.
    ASSERT_EQ(r.size(), 21u);
    EXPECT_EQ(r[4], 0xAA);
    EXPECT_EQ(r[15], 0x55);
    EXPECT_EQ(r[16], 3);
    EXPECT_EQ(r[17], 0x00);
    EXPECT_EQ(r[18], 0x24);
}

TEST_F(Gmpc2Model, ForeignAnswerKeepsAValidSum) {
    Bytes answer = *ask(frame(1, {0x11}));
    Bytes other = master.foreign(answer);
    EXPECT_NE(other[2], answer[2]);
    unsigned s = 0;
    // The sum runs from byte 2 to the one before the last. Comparing k + 1 with size() avoids the
    // wrap that size() - 1 would have on an empty answer.
    for (std::size_t k = 2; k + 1 < other.size(); ++k) s += other[k];
    EXPECT_EQ(other.back(), static_cast<std::uint8_t>(s));
}

TEST_F(Gmpc2Model, AChangingMasterAddsOneToItsValuesEveryAnswer) {
    // GIPAM read 1: three floats from byte 5, 200 + 10 + i + station / 4; 211.25 = 43 53 40 00.
    Bytes still = *ask(frame(1, {0x11}));
    EXPECT_EQ(*ask(frame(1, {0x11})), still);
    master.changeEveryAnswer();
    EXPECT_EQ(*ask(frame(1, {0x11})), still);  // the step comes after the answer
    Bytes next = *ask(frame(1, {0x11}));
    ASSERT_EQ(next.size(), still.size());
    // Station 1 starts its first float at 200 + 10 + 0 + 0.25 = 210.25, so one step gives 211.25.
    EXPECT_EQ(Bytes(next.begin() + 5, next.begin() + 9), (Bytes {0x43, 0x53, 0x40, 0x00}));
}

// The device module stations.
class Gmpc2ModuleStations : public ::testing::Test {
protected:
    Master master {parseStations("11:GIMAC4,13:DPR,15:PAM115N,16:PAM2200F,18:WDC3000")};

    // Fails the test when there is not exactly one answer, and then returns empty Bytes, which
    // reportOf turns into {-1, -1}, so no empty optional is read.
    Bytes ask(std::uint8_t station, const Bytes& body) {
        auto done = master.receive(frame(station, body));
        EXPECT_EQ(done.size(), 1u);
        EXPECT_TRUE(done.size() == 1 && done[0].answer);
        return done.size() == 1 && done[0].answer ? *done[0].answer : Bytes {};
    }
    // The error ID and code of a six-pair report, or -1 when the answer is none.
    static std::pair<int, int> reportOf(const Bytes& a) {
        // An ID is 0 to 255 and a code 0 to 65535, so -1 cannot be mistaken for either.
        if (a.size() != 21) return {-1, -1};
        for (std::size_t k = 4; k < 16; k += 2)
            if (a[k] != 0xAA || a[k + 1] != 0x55) return {-1, -1};
        return {a[16], a[17] << 8 | a[18]};
    }
};

TEST_F(Gmpc2ModuleStations, RefusalsAreTheDevicesOwnAnswers) {
    struct Case {
        const char* what;
        std::uint8_t station;
        Bytes body;
        std::pair<int, int> report;  // or {-1, -1}: the A1h answer below
        // 0 where an error report is expected, which skips the A1h checks; otherwise the number
        // expected at byte 5.
        int nakNumber;
    };
    Bytes panel9Of20 {0x2D, 9};
    // The command, the panel number and twenty data bytes; the write accepted for panel 9 in the
    // next test carries eight.
    panel9Of20.resize(22, 0x01);
    Bytes badInner = withInner({0x11, 0, 0});
    // Spoils the inner sum only. The outer sum is added later over the changed body, so the
    // request still passes framing and gets an answer.
    badInner.back() ^= 1;
    // The rows run in this order on one Master, so a select of a valid point must not be put ahead
    // of the execute-without-select row of the same station.
    const Case cases[] = {
        {"GIMAC execute without select", 11, withInner({0x2A, 0x00, 5}), {3, 0x0010}, 0},
        {"GIPAM-2200 execute without select", 16, withInner({0x2A, 0x00, 5}), {3, 0x0200}, 0},
        {"point the device has not", 11, withInner({0x2A, 0xAA, 64}), {3, 0x0002}, 0},
        {"unknown command", 15, withInner({0x3C, 0, 0}), {3, 0x0002}, 0},
        {"inner sum", 11, badInner, {4, 0x0000}, 0},
        {"WDC inner sum", 18, Bytes {0x28, 0xFF, 3, 0}, {-1, -1}, 3},
        {"WDC output 8", 18, withInner({0x28, 0xFF, 8}), {-1, -1}, 3},
        {"WDC unknown command", 18, withInner({0x3C, 0, 0}), {-1, -1}, 1},
        {"WDC panel 9 with twenty bytes", 18, withInner(panel9Of20), {-1, -1}, 3},
        {"DPR panel 6", 13, withInner({0x2D, 6, 1, 2}), {-1, -1}, 3},
    };
    for (const Case& c : cases) {
        Bytes a = ask(c.station, c.body);
        EXPECT_EQ(reportOf(a), c.report) << c.what;
        if (c.nakNumber) {
            ASSERT_EQ(a.size(), 9u) << c.what;
            EXPECT_EQ(a[4], 0xA1) << c.what;
            EXPECT_EQ(a[5], c.nakNumber) << c.what;
        }
    }
    // None of the refused requests to station 11 may count as an operation.
    EXPECT_EQ(master.station(11)->operations, 0);
}

TEST_F(Gmpc2ModuleStations, PanelReadsMeetTheirLengthsAndShowTheLastWrite) {
    // Frame lengths of the panel reads (DPR 1Dh p; WDC 3000 1Dh p 00h).
    const std::tuple<std::uint8_t, Bytes, std::size_t> reads[] = {
        {13, {0x1D, 0}, 18}, {13, {0x1D, 2}, 15}, {13, {0x1D, 4}, 19}, {13, {0x1D, 5}, 18},
        {18, {0x1D, 7, 0}, 20}, {18, {0x1D, 8, 0}, 18}, {18, {0x1D, 9, 0}, 16}, {18, {0x1D, 17, 0}, 20},
        {18, {0x1D, 18, 0}, 16}, {18, {0x1D, 12, 0}, 8},  // a panel it has not: no items
    };
    // Panel 12 shows the fixed part, 8 bytes; panel 9 adds its eight data bytes and comes to 16.
    for (const auto& [station, body, length] : reads)
        EXPECT_EQ(ask(station, withInner(body)).size(), length) << toHex(body);

    Bytes page9 {1, 2, 0x03, 0x09, 0x00, 0x10, 0x27, 0x0F};
    Bytes write {0x2D, 9};
    write.insert(write.end(), page9.begin(), page9.end());
    EXPECT_EQ(ask(18, withInner(write))[4], 0xA0);
    Bytes back = ask(18, withInner({0x1D, 9, 0}));
    EXPECT_EQ(Bytes(back.begin() + 6, back.begin() + 14), page9);
}

TEST_F(Gmpc2ModuleStations, ErrorReportOnDemandAnswersEveryRequest) {
    // An answer does not use the report up: it replaces the normal answer to each of the three
    // requests below.
    master.setErrorReport(13, {3, 0x8000});
    EXPECT_EQ(reportOf(ask(13, {0x10})), std::make_pair(3, 0x8000));              // a read
    EXPECT_EQ(reportOf(ask(13, {0x20, 0x03})), std::make_pair(3, 0x8000));        // the plain control
    EXPECT_EQ(reportOf(ask(13, withInner({0x1D, 1}))), std::make_pair(3, 0x8000));  // a panel read
}

TEST(Gmpc2Stations, ParsesKindsAndRefusesOthers) {
    // Kind names are taken in lower case too.
    auto stations = parseStations("1:GIPAM,12:urtu2,13:wdc3000");
    EXPECT_EQ(stations.size(), 3u);
    EXPECT_EQ(stations.at(12), Kind::Urtu2);
    EXPECT_EQ(stations.at(13), Kind::Wdc3000);
    EXPECT_THROW(parseStations("1:XYZ"), std::invalid_argument);
    // A station number has to fit one byte.
    EXPECT_THROW(parseStations("300:GIPAM"), std::invalid_argument);
}

}  // namespace
}  // namespace vxsim::gmpc2
