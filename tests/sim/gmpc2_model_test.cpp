// The GMPC-II master model in memory: its framing rule, the state its writes
// leave for the next read, and the error report on demand.
#include <gtest/gtest.h>

#include "gmpc2_master.h"

namespace vxsim::gmpc2 {
namespace {

Bytes withInner(Bytes body) {
    unsigned s = 0;
    for (std::uint8_t b : body) s += b;
    body.push_back(static_cast<std::uint8_t>(s));
    return body;
}

class Gmpc2Model : public ::testing::Test {
protected:
    Master master {parseStations("1:GIPAM,4:gimac3,5:IMC2,6:PAM2000")};

    std::optional<Bytes> ask(const Bytes& request) {
        auto done = master.receive(request);
        if (done.size() != 1) return std::nullopt;
        return done[0].answer;
    }
};

TEST_F(Gmpc2Model, FramingSkipsWhatCannotStartAFrameAndBadSums) {
    Bytes good = frame(1, {0x11});
    Bytes bad = good;
    bad.back() ^= 1;
    Bytes line {0x12, 0x00, 0xFF, 0x13};
    line.insert(line.end(), bad.begin(), bad.end());
    line.insert(line.end(), good.begin(), good.end());
    auto done = master.receive(line);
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
    ASSERT_EQ(back.size(), 15u);
    EXPECT_EQ(Bytes(back.begin() + 7, back.begin() + 13), (Bytes {1, 2, 3, 4, 5, 6}));
}

TEST_F(Gmpc2Model, Pam2000SelectExecuteAndErrorReport) {
    EXPECT_EQ((*ask(frame(6, withInner({0x2A, 0x00, 7}))))[4], 0xA1);  // execute without select
    EXPECT_EQ((*ask(frame(6, withInner({0x2A, 0xAA, 7}))))[4], 0x2A);
    EXPECT_EQ((*ask(frame(6, withInner({0x2A, 0x00, 7}))))[4], 0x2A);
    master.setErrorReport(6, {3, 0x0024});
    Bytes r = *ask(frame(6, withInner({0x11, 0, 0})));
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
    for (std::size_t k = 2; k + 1 < other.size(); ++k) s += other[k];
    EXPECT_EQ(other.back(), static_cast<std::uint8_t>(s));
}

TEST(Gmpc2Stations, ParsesKindsAndRefusesOthers) {
    auto stations = parseStations("1:GIPAM,12:urtu2");
    EXPECT_EQ(stations.size(), 2u);
    EXPECT_EQ(stations.at(12), Kind::Urtu2);
    EXPECT_THROW(parseStations("1:XYZ"), std::invalid_argument);
    EXPECT_THROW(parseStations("300:GIPAM"), std::invalid_argument);
}

}  // namespace
}  // namespace vxsim::gmpc2
