// Port record, configuration keys and the scan-method table.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FrameFixture.h"

namespace vxtest {
namespace {

// Checks how text keys and values change a port record, how the scan-method table is built from
// them, and how driver state and error text come and go. The tests feed values through Port::Set
// and read the record's fields directly, or compare Snapshot results where nothing may change.
// Order matters: nScanMethodHap has to size the table before scanMethod can fill an entry, and a
// port has to pass ProtocolInit before the frame lets its reads and single writes through. Tests
// that watch calls to the host switch it on with UseHost and look at Host::log.
class PortConfigTest : public FrameTest {};

TEST_F(PortConfigTest, AllocGivesAZeroFilledRecordWithItsOwnTimer) {
    Port port;
    // Fatal on failure, because the lines below read fields of this record.
    ASSERT_NE(port.rec(), nullptr);
    EXPECT_EQ(port->pScanMethod, nullptr);
    EXPECT_EQ(port->nScanMethodHap, 0);
    EXPECT_EQ(port->pDriverData, nullptr);
    EXPECT_EQ(port->pErrMsg, nullptr);
    EXPECT_STREQ(port->sScanProtocolOption, "");
    EXPECT_EQ(port->nPort, 0);
    EXPECT_EQ(port->bRecvMode, 0);
    EXPECT_EQ(port->nMaxTimeOutRead, 0);
    EXPECT_EQ(port->nWritePort, 0);
    ASSERT_NE(port->pTimeOut, nullptr);
    // Both ports are alive at once, so equal timer addresses could only mean a shared timer, not
    // memory freed by one port and handed to the next.
    Port other;
    EXPECT_NE(other->pTimeOut, port->pTimeOut);
    ProtocolFree(nullptr);  // accepted, does nothing
}

// Each numeric key with a value of its own, set in both orders: a key that
// also wrote another key's field would spoil that field in one of them.
TEST_F(PortConfigTest, EachNumericKeySetsItsOwnFieldAndNoOther) {
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"MAX_TIME_OUT_READ", "1"}, {"MAX_TIME_OUT_WRITE", "2"}, {"TIMEOUT_MILLI_READ", "3"},
        {"TIMEOUT_MILLI_WRITE", "4"}, {"nBufSizeWORD", "5"},      {"nBufSizeDWORD", "6"},
        {"nBufSizeFLOAT", "7"},       {"nBufSizeSTRING", "8"},    {"nBufSizeDOUBLE", "9"},
        {"nBufSizeINT64", "10"},      {"WritePort", "11"},
    };
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "last key first" : "first key first");
        Port port;
        auto set = [&](const auto& kv) { port.Set(kv.first.c_str(), kv.second.c_str()); };
        if (reversed) std::for_each(keys.rbegin(), keys.rend(), set);
        else std::for_each(keys.begin(), keys.end(), set);
        EXPECT_EQ(port->nMaxTimeOutRead, 1);
        EXPECT_EQ(port->nMaxTimeOutWrite, 2);
        EXPECT_EQ(port->nTimeoutMilliRead, 3);
        EXPECT_EQ(port->nTimeoutMilliWrite, 4);
        EXPECT_EQ(port->nBufSizeWORD, 5);
        EXPECT_EQ(port->nBufSizeDWORD, 6);
        EXPECT_EQ(port->nBufSizeFLOAT, 7);
        EXPECT_EQ(port->nBufSizeSTRING, 8);
        EXPECT_EQ(port->nBufSizeDOUBLE, 9);
        EXPECT_EQ(port->nBufSizeINT64, 10);
        EXPECT_EQ(port->nWritePort, 11);
        // These fields belong to keys outside the list, so they must still hold their starting
        // zero after all eleven keys were set.
        EXPECT_EQ(port->nPort, 0);
        EXPECT_EQ(port->Device.nDevice, 0);
        EXPECT_EQ(port->nScanMethodHap, 0);
        EXPECT_STREQ(port->sScanProtocolOption, "");
    }
}

struct DecimalCase {
    const char* text;
    int32_t expected;
};

// Leading blanks and a sign are accepted and reading stops at the first character that is no
// digit: "  -7xyz" gives -7, "0x10" stops at the x and gives 0. 4294967297 is 2^32 + 1, so its low
// 32 bits are 1. Text without digits and a null pointer both give 0.
const DecimalCase kDecimals[] = {
    {"123", 123}, {"  -7xyz", -7}, {"+5", 5}, {"abc", 0}, {"", 0},
    {"0x10", 0},  {"4294967297", 1}, {nullptr, 0},
};

TEST_F(PortConfigTest, NumberTextsAreDecimalKeptToThirtyTwoBits) {
    for (const DecimalCase& c : kDecimals) {
        Port port;
        // The field starts at 0, so 99 goes in first; a result of 0 then proves that the second
        // Set stored it rather than left the field alone.
        port.Set("MAX_TIME_OUT_WRITE", "99");
        port.Set("MAX_TIME_OUT_WRITE", c.text);
        EXPECT_EQ(port->nMaxTimeOutWrite, c.expected) << (c.text != nullptr ? c.text : "(null)");
    }
}

TEST_F(PortConfigTest, KeysAreComparedExactlyAndUnknownKeysChangeNothing) {
    Port port;
    const std::vector<unsigned char> before = port.Snapshot();
    // Near misses of real keys: other case, a trailing blank, "No" for "no". The value 5 differs
    // from the fields' starting zeros, so a key matched by mistake would show in the snapshot.
    const char* keys[] = {"max_time_out_read", "MAX_TIME_OUT_READ ", "No", "nscanmethodhap", "", nullptr};
    for (const char* key : keys) port.Set(key, "5");
    EXPECT_EQ(port.Snapshot(), before);
}

TEST_F(PortConfigTest, PortNumberIsTheLowSixteenBitsSignedInPortAndDevice) {
    // 70000 - 65536 = 4464. 40000 fits in sixteen bits but has the top bit set, so it reads as
    // 40000 - 65536 = -25536.
    const DecimalCase cases[] = {{"3", 3}, {"70000", 4464}, {"40000", -25536}, {"-1", -1}};
    for (const DecimalCase& c : cases) {
        Port port;
        port.Set("no", c.text);
        EXPECT_EQ(port->nPort, c.expected) << c.text;
        EXPECT_EQ(port->Device.nDevice, c.expected) << c.text;
    }
}

TEST_F(PortConfigTest, OptionTextIsCutToSeventyNineCharacters) {
    const std::string text79(79, 'o');
    // Lengths of 79, 80 and 229: the longest that fits, one too many, and far too many.
    const std::string cases[] = {text79, text79 + "X", text79 + std::string(150, 'Y')};
    for (const std::string& value : cases) {
        Port port;
        port.Set("sScanProtocolOption", value.c_str());
        // Building a string reads up to the terminator, so this checks the cut and that a
        // terminator follows the 79th character.
        EXPECT_EQ(std::string(port->sScanProtocolOption), text79);
        // A short text after a full one must replace it whole, and a null value must empty the
        // field.
        port.Set("sScanProtocolOption", "1,2");
        EXPECT_STREQ(port->sScanProtocolOption, "1,2");
        port.Set("sScanProtocolOption", nullptr);
        EXPECT_STREQ(port->sScanProtocolOption, "");
    }
}

TEST_F(PortConfigTest, TestDeviceEnablePassesASignedByteAndStoresNothing) {
    UseHost();
    const DecimalCase cases[] = {{"1", 1}, {"257", 1}, {"-1", -1}, {"200", -56}};
    Port port;
    port.Set("no", "7");
    for (const DecimalCase& c : cases) {
        host.ClearRecords();
        const std::vector<unsigned char> before = port.Snapshot();
        port.Set("TestDeviceEnable", c.text);
        EXPECT_EQ(Trace(), std::vector<std::string> {"enable 7 " + std::to_string(c.expected)}) << c.text;
        EXPECT_EQ(port.Snapshot(), before) << c.text;
    }
    UnregisterAllCallbacks();
    port.Set("TestDeviceEnable", "1");  // nothing registered: nothing happens
}

// Scan-method table ----------------------------------------------------------------

bool AllZero(const char* text, size_t size) {
    // Looks at the whole array, not just the first character, so leftovers behind a terminator are
    // found too.
    return std::all_of(text, text + size, [](char c) { return c == '\0'; });
}

// Every field zero and every byte of the texts zero.
bool IsZero(const SCAN_METHOD_STRUCT& m) {
    // Compares member by member, so padding bytes between the members have no say in the result.
    return m.cValueType == 0 && m.wStation == 0 && AllZero(m.sStationName, sizeof m.sStationName) &&
           AllZero(m.sDataType, sizeof m.sDataType) && m.dwReadAddress == 0 && m.wBufAddress == 0 && m.wReadSize == 0 &&
           m.dwExtra2 == 0 && m.dwExtra3 == 0 && m.cReserved1 == 0 && m.cReserved2 == 0 && m.bHexAddress == 0;
}

TEST_F(PortConfigTest, ScanMethodFillsAllThirteenFieldsInOrder) {
    Port port;
    port.Set("nScanMethodHap", "2");
    // The first field is the index and the other twelve go into that entry. Several values need
    // the full width of their field: 513 does not fit in a byte, 70000 does not fit in sixteen
    // bits, 40000 would turn negative in a signed sixteen-bit field, and 4294967295 uses all 32
    // bits.
    port.Set("scanMethod", "1,2,Station A,513,-3,GIMAC4,70000,1,40000,10,4294967295,7,-1");
    const SCAN_METHOD_STRUCT& m = port->pScanMethod[1];
    EXPECT_EQ(m.cValueType, 2);
    EXPECT_STREQ(m.sStationName, "Station A");
    EXPECT_EQ(m.wStation, 513);
    EXPECT_EQ(m.cReserved1, -3);
    EXPECT_STREQ(m.sDataType, "GIMAC4");
    EXPECT_EQ(m.dwReadAddress, 70000u);
    EXPECT_EQ(m.bHexAddress, 1);
    EXPECT_EQ(m.wBufAddress, 40000);
    EXPECT_EQ(m.wReadSize, 10);
    EXPECT_EQ(m.dwExtra2, 4294967295u);
    EXPECT_EQ(m.dwExtra3, 7u);
    EXPECT_EQ(m.cReserved2, -1);
    // The index counts from zero, so index 1 is the second entry and the first must stay
    // untouched.
    EXPECT_TRUE(IsZero(port->pScanMethod[0]));
}

TEST_F(PortConfigTest, MissingTrailingFieldsStayZero) {
    Port port;
    port.Set("nScanMethodHap", "5");
    port.Set("scanMethod", "3,1,Meter 12,12");
    const SCAN_METHOD_STRUCT& m = port->pScanMethod[3];
    EXPECT_EQ(m.cValueType, 1);
    EXPECT_STREQ(m.sStationName, "Meter 12");
    EXPECT_EQ(m.wStation, 12);
    // Works on a copy: the three members the text did supply are blanked, and whatever is left has
    // to be zero.
    SCAN_METHOD_STRUCT rest = m;
    rest.cValueType = 0;
    memset(rest.sStationName, 0, sizeof rest.sStationName);
    rest.wStation = 0;
    EXPECT_TRUE(IsZero(rest));
    for (int i : {0, 1, 2, 4}) EXPECT_TRUE(IsZero(port->pScanMethod[i])) << i;
}

TEST_F(PortConfigTest, OverlongTextsAreCutAndTheFollowingFieldsStillRead) {
    Port port;
    port.Set("nScanMethodHap", "1");
    const std::string label(25, 'L');
    const std::string kind(45, 'K');
    // Both texts are longer than their arrays. Reading has to resume after the next comma, not
    // after the last character kept, or the numbers behind them would shift. The 4 arriving in
    // wReadSize shows that the count of commas held, also past the two 0x fields that stop at the
    // x.
    port.Set("scanMethod", ("0,0," + label + ",9,0," + kind + ",0x10,0,0x20,4").c_str());
    const SCAN_METHOD_STRUCT& m = port->pScanMethod[0];
    EXPECT_EQ(std::string(m.sStationName), label.substr(0, 19));
    EXPECT_EQ(std::string(m.sDataType), kind.substr(0, 39));
    EXPECT_EQ(m.wStation, 9);
    EXPECT_EQ(m.dwReadAddress, 0u);  // numbers are decimal only
    EXPECT_EQ(m.wBufAddress, 0);
    EXPECT_EQ(m.wReadSize, 4);
}

TEST_F(PortConfigTest, AnEntryGivenTwiceKeepsNothingOfItsFirstValue) {
    Port port;
    port.Set("nScanMethodHap", "1");
    port.Set("scanMethod", "0,2,Station A,513,-3,GIMAC4,70000,1,40000,10,4,7,-1");
    // Names only the index and the value type. The eleven fields left out must fall back to zero
    // instead of keeping what the first line stored.
    port.Set("scanMethod", "0,1");
    SCAN_METHOD_STRUCT m = port->pScanMethod[0];
    EXPECT_EQ(m.cValueType, 1);
    m.cValueType = 0;
    EXPECT_TRUE(IsZero(m));
}

TEST_F(PortConfigTest, IndexesOutsideTheTableAreIgnored) {
    Port port;
    port.Set("scanMethod", "0,1,early");  // before the table exists
    EXPECT_EQ(port->pScanMethod, nullptr);
    port.Set("nScanMethodHap", "2");
    // Below the table, one past its last index, and a number too big for 32 bits. That last one
    // stays out of range even when cut: its low 32 bits are 1215752191.
    for (const char* value : {"-1,1,x,5", "2,1,x,5", "99999999999,1,x,5"}) port.Set("scanMethod", value);
    EXPECT_TRUE(IsZero(port->pScanMethod[0]));
    EXPECT_TRUE(IsZero(port->pScanMethod[1]));
}

TEST_F(PortConfigTest, ASecondCountReplacesTheTable) {
    Port port;
    port.Set("nScanMethodHap", "2");
    port.Set("scanMethod", "0,1,a,1");
    port.Set("scanMethod", "1,1,b,2");
    // A new count starts an empty table, so entries must be set again after it; the two set above
    // are not carried over.
    port.Set("nScanMethodHap", "3");
    // Fatal on failure, since the loop below indexes three entries.
    ASSERT_EQ(port->nScanMethodHap, 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(IsZero(port->pScanMethod[i])) << i;
    port.Set("scanMethod", "2,1,c,3");
    EXPECT_STREQ(port->pScanMethod[2].sStationName, "c");
}

TEST_F(PortConfigTest, ZeroOrNegativeCountKeepsNoTable) {
    for (const char* count : {"0", "-4"}) {
        Port port;
        // Begins with a real table, so the next count has to drop an existing one and not merely
        // decline to create it.
        port.Set("nScanMethodHap", "2");
        port.Set("nScanMethodHap", count);
        EXPECT_EQ(port->nScanMethodHap, 0) << count;
        EXPECT_EQ(port->pScanMethod, nullptr) << count;
        port.Set("scanMethod", "0,1,x,5");
        EXPECT_EQ(port->pScanMethod, nullptr) << count;
    }
}

TEST_F(PortConfigTest, InitAndUnInitCreateAndReleaseTheDriverStateAndClearTheErrorText) {
    Port port;
    // Written before ProtocolInit to show that starting the driver discards an older text.
    PlcScanSetErrorString(port.rec(), "old %d", 1);
    ProtocolInit(port.handle());
    EXPECT_NE(port->pDriverData, nullptr);
    EXPECT_EQ(port->pErrMsg, nullptr);
    EXPECT_EQ(port.ErrorText(), "");
    PlcScanSetErrorString(port.rec(), "later");
    ProtocolUnInit(port.handle());
    EXPECT_EQ(port->pDriverData, nullptr);
    EXPECT_EQ(port.ErrorText(), "");
}

// The frame refuses every entry point of a port used before ProtocolInit (or
// after ProtocolUnInit) in one text that names the driver, block writes of a
// driver without them included: the missing port comes first.
TEST_F(PortConfigTest, APortWithoutDriverStateIsRefusedInOneTextNamingTheDriver) {
    Port port;
    port.Set("nScanMethodHap", "1");
    const std::string refusal = "Test Driver port is not initialized.";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "before init" : "after uninit");
        unsigned char state = 0;
        EXPECT_EQ(ProtocolRead(port.handle(), &state, 0), VX_RESULT_ERROR);
        EXPECT_EQ(port.ErrorText(), refusal);
        EXPECT_EQ(ProtocolWriteBit(port.handle(), 1, 2, 1, "", 0, ""), VX_RESULT_ERROR);
        EXPECT_EQ(port.ErrorText(), refusal);
        EXPECT_EQ(ProtocolWriteWord(port.handle(), 1, 2, 3.0, "", 0, ""), VX_RESULT_ERROR);
        EXPECT_EQ(port.ErrorText(), refusal);
        EXPECT_EQ(ProtocolWriteBlock(port.handle(), 1, 2, nullptr, "", 0, "", 4, 1), VX_RESULT_ERROR);
        EXPECT_EQ(port.ErrorText(), refusal);
        ProtocolInit(port.handle());
        ProtocolUnInit(port.handle());
    }
}

}  // namespace
}  // namespace vxtest
