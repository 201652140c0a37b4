// The work exports on the small test driver: read cycle and state byte, the
// scan-index check, writes, descriptions, error texts and the block-write refusal.
#include <climits>
#include <string>
#include <vector>

#include "FrameFixture.h"

namespace vxtest {
namespace {

using Events = std::vector<std::string>;

// Gives each test a started port 3 with a read time-out of 2 and two scan methods. A read spans
// several ProtocolRead calls tied together by state_: called with 0 the driver sends its request
// and leaves 1, and called with 1 it collects the reply. The driver does not set the byte back, so
// a test that wants a new request clears it itself, as the host would.
class ReadCycleTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        port_.Set("no", "3");
        port_.Set("MAX_TIME_OUT_READ", "2");
        port_.Set("nScanMethodHap", "2");
        // Station 5, values stored from buffer address 100, three of them. Value type 0 makes them
        // word stores, logged as 'W'.
        port_.Set("scanMethod", "0,0,ST,5,0,T,0,0,100,3");
        // Station 6 with a single value, so requests for the two entries can be told apart.
        port_.Set("scanMethod", "1,0,Other,6,0,T,0,0,7,1");
        ProtocolInit(port_.handle());
    }
    void TearDown() override {
        // The driver state is released while port_ still exists; the member is destroyed only
        // after TearDown has returned.
        ProtocolUnInit(port_.handle());
        FrameTest::TearDown();
    }
    // Passes the same state byte on every call, so consecutive calls continue one read cycle.
    int Read(int index) { return ProtocolRead(port_.handle(), &state_, index); }

    Port port_;
    unsigned char state_ = 0;
};

TEST_F(ReadCycleTest, SendPhaseClearsSendsAndLeavesStateOne) {
    UseHost();
    EXPECT_EQ(Read(0), VX_RESULT_CONTINUE);
    EXPECT_EQ(state_, 1);
    EXPECT_EQ(Trace(), (Events {"clear 3", "send 3 51 05 03", "sendline 3"}));
}

TEST_F(ReadCycleTest, ReplyArrivingInPiecesIsCollectedAcrossCalls) {
    UseHost();
    ASSERT_EQ(Read(0), VX_RESULT_CONTINUE);
    EXPECT_EQ(Read(0), VX_RESULT_CONTINUE);  // nothing ready yet
    Answer(3, {5, 10});
    EXPECT_EQ(Read(0), VX_RESULT_CONTINUE);
    EXPECT_TRUE(Stores().empty());
    Answer(3, {20, 30});
    EXPECT_EQ(Read(0), VX_RESULT_DONE);
    EXPECT_EQ(state_, 1);  // the host sets it back to 0, not the driver
    EXPECT_EQ(Stores(), (std::vector<Store> {{'W', 3, 100, "10"}, {'W', 3, 101, "20"}, {'W', 3, 102, "30"}}));
    EXPECT_EQ(Trace().back(), "recvline 3");

    // Still called with state 1: no new request, the driver waits for more bytes.
    EXPECT_EQ(Read(0), VX_RESULT_CONTINUE);
    EXPECT_EQ(SentHex().size(), 1u);
    state_ = 0;
    EXPECT_EQ(Read(1), VX_RESULT_CONTINUE);
    EXPECT_EQ(SentHex(), (Events {"51 05 03", "51 06 01"}));
}

TEST_F(ReadCycleTest, NoReplyGivesTwoUntilTheReadTimeOutThen1001) {
    UseHost();
    // The send happens in second 10. The reads in seconds 10 and 11 do not restart the wait, and
    // at second 12 the difference is 2, which reaches the limit. Whole seconds decide: the second
    // argument is 100 at the send and 0 at the end, yet the time-out is due.
    SetSecond(10, 100);
    ASSERT_EQ(Read(0), VX_RESULT_CONTINUE);
    SetSecond(10, 900);
    EXPECT_EQ(Read(0), VX_RESULT_CONTINUE);
    SetSecond(11, 500);
    EXPECT_EQ(Read(0), VX_RESULT_CONTINUE);
    EXPECT_EQ(state_, 1);
    SetSecond(12, 0);
    EXPECT_EQ(Read(0), VX_RESULT_TIMEOUT);
    EXPECT_EQ(state_, 1);
    EXPECT_EQ(port_.ErrorText(), "");  // 1001 sets no text
}

TEST_F(ReadCycleTest, WithNoCallbacksTheSendPhaseCompletesAndTheReadTimesOut) {
    // UseHost was not called, so no reply can arrive and only the clock ends the wait.
    EXPECT_EQ(Read(0), VX_RESULT_CONTINUE);
    EXPECT_EQ(state_, 1);
    EXPECT_EQ(Read(0), VX_RESULT_CONTINUE);
    SetSecond(12);
    EXPECT_EQ(Read(0), VX_RESULT_TIMEOUT);
}

TEST_F(ReadCycleTest, ForeignStationIsAFailureWithItsText) {
    UseHost();
    ASSERT_EQ(Read(1), VX_RESULT_CONTINUE);
    Answer(3, {9, 1});
    EXPECT_EQ(Read(1), VX_RESULT_ERROR);
    EXPECT_EQ(port_.ErrorText(), "Station 9 answered, want 6.");
    EXPECT_TRUE(Stores().empty());
}

TEST_F(ReadCycleTest, IndexOutsideTheTableIsRefusedWithoutCallingTheDriver) {
    UseHost();
    for (int index : {-1, 2, INT_MAX, INT_MIN}) {
        for (unsigned char state : {0, 1}) {
            state_ = state;
            EXPECT_EQ(Read(index), VX_RESULT_ERROR) << index;
            EXPECT_EQ(state_, state) << index;
            EXPECT_EQ(port_.ErrorText(), "Scan method index " + std::to_string(index) +
                                             " is outside the table of 2 scan methods.");
        }
    }
    EXPECT_TRUE(Trace().empty());
    EXPECT_EQ(LineReads(), 0);

    Port empty;
    empty.Set("nScanMethodHap", "-3");
    unsigned char state = 0;
    EXPECT_EQ(ProtocolRead(empty.handle(), &state, 0), VX_RESULT_ERROR);
    EXPECT_EQ(empty.ErrorText(), "Scan method index 0 is outside the table of 0 scan methods.");
}

TEST_F(ReadCycleTest, WritesRunInOneCallAndTakeNullTexts) {
    UseHost();
    EXPECT_EQ(ProtocolWriteBit(port_.handle(), 9, 0x1234, 1, nullptr, 0, nullptr), VX_RESULT_DONE);
    EXPECT_EQ(ProtocolWriteWord(port_.handle(), 9, 2, 200.7, "KIND", 3, ""), VX_RESULT_DONE);
    EXPECT_EQ(SentHex(), (Events {"57 09 34 01", "57 09 02 C8"}));
}

// Descriptions -----------------------------------------------------------------------

TEST_F(ReadCycleTest, DescriptionsCopyTheRecordedItems) {
    char out[VX_TEXT_BUFFER_SIZE];
    // The title needs no port, so null will do. The second column starts twelve character widths
    // to the right: 10 + 12 * 8 = 106, and 0 + 12 * 8 = 96 below.
    ProtocolDrawMethodTitle(nullptr, 10, 20, 8, 16, out);
    EXPECT_STREQ(out, "10,20,\"Station\",106,20,\"Size\",");
    ProtocolDrawMethod(port_.handle(), 0, 4, 0, 8, 16, out);
    EXPECT_STREQ(out, "0,4,\"ST\",96,4,\"  3\",");
}

TEST_F(ReadCycleTest, DescriptionOfAnIndexOutsideTheTableLeavesTheBufferAsItWas) {
    for (int index : {2, -1}) {
        // Filled with 'x' so that even a lone terminator written to the buffer would be noticed.
        std::vector<char> out(VX_TEXT_BUFFER_SIZE, 'x');
        ProtocolDrawMethod(port_.handle(), 0, 0, index, 8, 16, out.data());
        EXPECT_EQ(out, std::vector<char>(VX_TEXT_BUFFER_SIZE, 'x')) << index;
    }
}

TEST_F(ReadCycleTest, TitleAndVersion) {
    char title[VX_TITLE_BUFFER_SIZE];
    ProtocolGetDriverTitle(title);
    EXPECT_STREQ(title, "Test Driver");
    EXPECT_EQ(ProtocolGetDriverVersionMajor(), 9);
    EXPECT_EQ(ProtocolGetDriverVersionMinor(), 0);
}

// Error text -------------------------------------------------------------------------

TEST_F(ReadCycleTest, ErrorTextKeepsOnlyTheLastTextUntilInit) {
    char out[VX_TEXT_BUFFER_SIZE];
    // Returns the caller's own buffer, and an empty text when no error was recorded.
    EXPECT_EQ(ProtocolGetErrMsg2(port_.handle(), out), out);
    EXPECT_STREQ(out, "");
    PlcScanSetErrorString(port_.rec(), "first %d", 1);
    PlcScanSetErrorString(port_.rec(), "second %s", "text");
    EXPECT_EQ(port_.ErrorText(), "second text");
    UseHost();
    ASSERT_EQ(ProtocolWriteBit(port_.handle(), 1, 1, 1, "", 0, ""), VX_RESULT_DONE);
    EXPECT_EQ(port_.ErrorText(), "second text");  // success does not clear it
    ProtocolUnInit(port_.handle());
    // Set while the driver is stopped, so only the following ProtocolInit can have removed it.
    PlcScanSetErrorString(port_.rec(), "between");
    ProtocolInit(port_.handle());
    EXPECT_EQ(port_.ErrorText(), "");
}

TEST_F(ReadCycleTest, ErrorTextIsCutTo999CharactersAndMayQuoteItself) {
    const std::string longText(1500, 'e');
    PlcScanSetErrorString(port_.rec(), "%s", longText.c_str());
    EXPECT_EQ(port_.ErrorText(), longText.substr(0, 999));
    PlcScanSetErrorString(port_.rec(), "short");
    // The old text is an argument of the new one, so the new text has to be formatted before the
    // old is overwritten or released.
    PlcScanSetErrorString(port_.rec(), "again: %s", port_->pErrMsg);
    EXPECT_EQ(port_.ErrorText(), "again: short");
}

// Block-write refusal ----------------------------------------------------------------

struct BlockRefusal {
    short size;
    unsigned char type;
    // Just the part between the parentheses; the test adds the fixed words around it.
    const char* text;
};

// Every named type, its neighbours and the ends of the byte, with sizes of
// both signs and the largest.
const BlockRefusal kBlockRefusals[] = {
    {8, 0, "block_size=8, block_type=0(unknown type)"},
    {8, 1, "block_size=8, block_type=1(byte)"},
    {8, 2, "block_size=8, block_type=2(unknown type)"},
    {-1, 3, "block_size=-1, block_type=3(unknown type)"},
    {-1, 4, "block_size=-1, block_type=4(ushort)"},
    {-1, 5, "block_size=-1, block_type=5(unknown type)"},
    {32767, 6, "block_size=32767, block_type=6(uint)"},
    {32767, 7, "block_size=32767, block_type=7(unknown type)"},
    {8, 8, "block_size=8, block_type=8(ulong)"},
    {8, 9, "block_size=8, block_type=9(float)"},
    {-32768, 10, "block_size=-32768, block_type=10(double)"},
    {0, 11, "block_size=0, block_type=11(string)"},
    {0, 12, "block_size=0, block_type=12(unknown type)"},
    {1, 255, "block_size=1, block_type=255(unknown type)"},
};

TEST_F(ReadCycleTest, EveryBlockWriteIsRefusedNamingSizeAndType) {
    UseHost();
    for (const BlockRefusal& c : kBlockRefusals) {
        // The data are never read: a null pointer must do.
        int result = ProtocolWriteBlock(port_.handle(), 1, 2, nullptr, "kind", 0, nullptr, c.size, c.type);
        EXPECT_EQ(result, VX_RESULT_ERROR) << c.text;
        EXPECT_EQ(port_.ErrorText(), std::string("This protocol is not supported BLOCK Write. (") + c.text + ")");
    }
    EXPECT_TRUE(Trace().empty());
}

}  // namespace
}  // namespace vxtest
