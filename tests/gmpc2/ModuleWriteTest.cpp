// The device modules' writes: control writes with their select and execute
// exchanges, the DPR and WDC 3000 setting panels with every refusal, and the
// WDC 3000 report read with its parameter file.
#include <filesystem>
#include <fstream>

#include "GmpcTestSupport.h"
#include "TotalCfg9.h"

namespace gmpc2_test {
namespace {

namespace fs = std::filesystem;

// The device's answer to a write: command, then data.
Bytes Answer(std::initializer_list<uint8_t> body) { return Frame(5, Bytes(body)); }
// A standard write frame: command, d1, d2 and the inner checksum.
std::string Cmd(uint8_t command, uint8_t d1, uint8_t d2) { return Hex(Frame(5, WithInner({command, d1, d2}))); }

// Common base for the write tests below. A test queues the device's answers, issues one host
// write, then compares the result, the error text and the frames sent. The kind is passed with
// each write, so one port serves rows for different devices.
class ModuleWrite : public GmpcTest {
protected:
    // Made while the fixture is built, so each test starts with its own port and no error text or
    // frames from another row.
    void* port_ = MakePort();
};

// ---- Control writes -------------------------------------------------------

struct ControlCase {
    const char* name;
    const char* kind;
    // May be wider than the byte on the line: the GIMAC2P row passes 0x105 and expects 05 in both
    // frames.
    unsigned address;
    unsigned short value;
    // Chooses between exchanges, with a meaning that depends on the kind. For GIMAC4 mode 1 sends
    // the single command 20h and mode 0 selects first, while for PAM115FI it is mode 1 that
    // selects and mode 0 that sends 20h.
    unsigned short mode;
    // Left empty for a device that stays silent. A row may hold more answers than are used: after
    // a failed select the execute answer is there, yet no second frame may go out.
    std::vector<Bytes> answers;
    std::vector<std::string> frames;
    int result;
};

class Control : public ModuleWrite, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(Control, SendsExchanges) {
    const auto& c = GetParam();
    AnswerInTurn(c.answers);
    // Each idle step moves the clock by a full second, so the rows without answers reach their
    // time-out after a few steps.
    host.SetIdle([&] { clock.Advance(1000); });
    EXPECT_EQ(host.WriteBit(port_, 5, c.address, c.value, c.kind, c.mode), c.result);
    // Checked after failures too: a select that is refused or unanswered must leave just the
    // select frame in this list.
    EXPECT_EQ(SentHex(), c.frames);
}

// The last byte is the inner checksum over the command and data: 2A + AA + 05 = D9. The PAM115FI
// rows get this same answer after selecting points 1 and 2 and still succeed, so the point echoed
// here does not decide the result.
const Bytes kSelectAck = Answer({0x2A, 0xAA, 0x05, 0xD9});
// Inner checksum 2A + 00 + 05 = 2F. The execute step repeats command 2Ah and differs from the
// select by 00 in place of AA.
const Bytes kExecuteAck = Answer({0x2A, 0x00, 0x05, 0x2F});

// Several rows fix how an address becomes bytes. PAM115N address 152 gives 19 02 00 and 153 gives
// 19 03 00, that is the address less 150, while 300 (012Ch) gives 28 2C 00. The accepted answer
// also depends on the command: A0h confirms 28h but is a bad reply to 19h, which wants 09h. For
// WDC3000, a nonzero value such as 5 is sent as FF, and mode 1 sends 29 00 00 whatever the address
// and value. DPR gets no inner checksum and succeeds without an answer.
const ControlCase kControls[] = {
    {"Gimac4Mode1", "GIMAC4", 5, 1, 1, {Answer({0x20, 0, 5, 0x25})}, {Cmd(0x20, 0x00, 0x05)}, VX_RESULT_DONE},
    {"Gimac4SelectExecute", "GIMAC4", 5, 0, 0, {kSelectAck, kExecuteAck}, {Cmd(0x2A, 0xAA, 0x05), Cmd(0x2A, 0x00, 0x05)},
     VX_RESULT_DONE},
    {"Gimac4FailedSelect", "GIMAC4", 5, 0, 0, {Answer({0x2B, 0xAA, 0x05, 0xDA}), kExecuteAck},
     {Cmd(0x2A, 0xAA, 0x05)}, VX_RESULT_BAD_REPLY},
    {"Gimac4SelectUnanswered", "GIMAC4", 5, 0, 2, {}, {Cmd(0x2A, 0xAA, 0x05)}, VX_RESULT_TIMEOUT},
    {"Gimac2PlusSelectExecute", "GIMAC2P", 0x105, 0, 3, {kSelectAck, kExecuteAck},
     {Cmd(0x2A, 0xAA, 0x05), Cmd(0x2A, 0x00, 0x05)}, VX_RESULT_DONE},
    {"Pam2200FMode1", "PAM2200F", 7, 0, 1, {Answer({0x20, 0})}, {Cmd(0x20, 0x00, 0x07)}, VX_RESULT_DONE},
    {"Pam2200TSelectExecute", "PAM2200T", 5, 0, 0, {kSelectAck, kExecuteAck},
     {Cmd(0x2A, 0xAA, 0x05), Cmd(0x2A, 0x00, 0x05)}, VX_RESULT_DONE},
    {"Pam115FIAddress0IsPoint1", "PAM115FI", 0, 0, 1, {kSelectAck, kExecuteAck},
     {Cmd(0x2A, 0xAA, 0x01), Cmd(0x2A, 0x00, 0x01)}, VX_RESULT_DONE},
    {"Pam115FIAddress1IsPoint2", "PAM115FI", 1, 0, 1, {kSelectAck, kExecuteAck},
     {Cmd(0x2A, 0xAA, 0x02), Cmd(0x2A, 0x00, 0x02)}, VX_RESULT_DONE},
    {"Pam115FIControl", "PAM115FI", 7, 0, 0, {Answer({0x20, 0})}, {Cmd(0x20, 0x00, 0x07)}, VX_RESULT_DONE},
    {"Pam115NMode", "PAM115N", 152, 0, 0, {Answer({0x09, 0})}, {Cmd(0x19, 0x02, 0x00)}, VX_RESULT_DONE},
    {"Pam115NModeRefusesA0", "PAM115N", 153, 0, 0, {Answer({0xA0, 0})}, {Cmd(0x19, 0x03, 0x00)}, VX_RESULT_BAD_REPLY},
    {"Pam115NControl", "PAM115N", 300, 0, 0, {Answer({0xA0, 0})}, {Cmd(0x28, 0x2C, 0x00)}, VX_RESULT_DONE},
    {"Pam115NBreaker", "PAM115N", 1, 0, 0, {Answer({0xA0, 0, 0, 0}), Answer({0xA0, 0})},
     {Hex(Frame(5, WithInner({0x2E, 0xAA, 0x61, 0x69}))), Hex(Frame(5, WithInner({0x2D, 0x55, 0x9E, 0x96})))},
     VX_RESULT_DONE},
    {"Wdc3000On", "WDC3000", 3, 5, 0, {Answer({0xA0, 0})}, {Cmd(0x28, 0xFF, 0x03)}, VX_RESULT_DONE},
    {"Wdc3000Off", "WDC3000", 3, 0, 2, {Answer({0xA0, 0})}, {Cmd(0x28, 0x00, 0x03)}, VX_RESULT_DONE},
    {"Wdc3000Mode1", "WDC3000", 3, 5, 1, {Answer({0xA0, 0})}, {Cmd(0x29, 0x00, 0x00)}, VX_RESULT_DONE},
    {"Wdc3000Unanswered", "WDC3000", 3, 5, 1, {}, {Cmd(0x29, 0x00, 0x00)}, VX_RESULT_TIMEOUT},
    {"DprTakesThePlainCommand", "DPR", 3, 1, 0, {}, {Hex(Frame(5, {0x20, 0x03}))}, VX_RESULT_DONE},
};
// The row's name becomes part of the test name, so names must be unique within the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modules, Control, ::testing::ValuesIn(kControls),
                         [](const auto& info) { return std::string(info.param.name); });

// A1h is the negative answer and the byte after it picks the text, here 03. The result is
// VX_RESULT_ERROR2, unlike the plain bad reply that an unexpected command byte gives.
TEST_F(ModuleWrite, WdcNegativeAnswerGivesErrorNumberText) {
    AnswerInTurn({Answer({0xA1, 0x03})});
    EXPECT_EQ(host.WriteBit(port_, 5, 3, 1, "WDC3000"), VX_RESULT_ERROR2);
    EXPECT_EQ(host.ErrorText(port_), "Data Error. Error No = 03h");
}

// A write acknowledgement that is a device report goes through the kind's own check.
TEST_F(ModuleWrite, AcknowledgementReportUsesTheKindsCheck) {
    // Sixteen body bytes make a 21-byte frame. AA 55 lands in bytes 4 and 5, the ID 3 in byte 16
    // and the code 0020h in bytes 17 and 18.
    Bytes report = Frame(5, {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 3, 0x00, 0x20, 0});
    AnswerInTurn({report});
    EXPECT_EQ(host.WriteBit(port_, 5, 5, 0, "GIMAC2P", 1), VX_RESULT_ERROR2);
    EXPECT_EQ(host.ErrorText(port_), "GIMAC-II Plus Remote/Local Error. Error ID = 03, ErrorCode = 0020");
    AnswerInTurn({report});
    // The same bytes now give another text and also another result, VX_RESULT_ERROR instead of
    // VX_RESULT_ERROR2, so callers cannot expect one result for reports from every kind.
    EXPECT_EQ(host.WriteBit(port_, 5, 5, 0, "PAM115N", 1), VX_RESULT_ERROR);
    EXPECT_EQ(host.ErrorText(port_), "GIPAM-115N Select Timeout. Error. ID = 03, ErrorCode = 0020");
}

// ---- Setting panels -------------------------------------------------------

struct RefusalCase {
    const char* name;
    const char* kind;
    unsigned address;  // as the host gives it: hexadecimal digits read as decimal
    // Picks the setting page and with it the highest allowed address: DPR panel 1 ends at 6, panel
    // 2 at 3 and panel 5 at 5.
    unsigned short panel;
    const char* text;
};

class Refusal : public ModuleWrite, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, SendsNothing) {
    const auto& c = GetParam();
    EXPECT_EQ(host.WriteWord(port_, 5, c.address, 1, c.kind, c.panel), VX_RESULT_ERROR);
    EXPECT_EQ(host.ErrorText(port_), c.text);
    // Panel writes start with a page read, so an empty list shows that the arguments are checked
    // even before that read.
    EXPECT_TRUE(host.Sent().empty());
}

// The texts are compared character by character, spelling and double space included.
const char kDprPanel[] = "DPR Sub Command( pannel ) Input Error.  Sub Command = Pannel 0 ~ 5";
const char kWdcPanel[] = "WDC 3000 Sub Command( pannel ) Input Error.  Sub Command = Pannel 0 ~ 9, 16, 17, 18, 255";

// Most rows use the first address past the end of the panel. The rows with 0x10 and 0x12 also fix
// the digit reading: 0x12 is taken as 12, which is over the limit of 11 for panel 16.
const RefusalCase kRefusals[] = {
    {"DprPanel6", "DPR", 0, 6, kDprPanel},
    {"DprPanel254", "DPR", 0, 254, kDprPanel},
    {"DprPanel01", "DPR", 7, 1, "Write Address Input Error. Address = 0 ~ 6"},
    {"DprPanel2", "DPR", 4, 2, "Write Address Input Error. Address = 0 ~ 3"},
    {"DprPanel2Decimal", "DPR", 0x10, 2, "Write Address Input Error. Address = 0 ~ 3"},
    {"DprPanel345", "DPR", 6, 5, "Write Address Input Error. Address = 0 ~ 5"},
    {"WdcPanel12", "WDC3000", 0, 12, kWdcPanel},
    {"WdcPanel19", "WDC3000", 0, 19, kWdcPanel},
    {"WdcFloatPanel", "WDC3000", 3, 7, "Write Address Input Error. Address = 0 ~ 2"},
    {"WdcPanel8", "WDC3000", 6, 8, "Write Address Input Error. Address = 0 ~ 5"},
    {"WdcPanel9", "WDC3000", 5, 9, "Write Address Input Error. Address = 0 ~ 4"},
    {"WdcPanel16", "WDC3000", 0x12, 16, "Write Address Input Error. Address = 0 ~ 11"},
    {"WdcPanel18", "WDC3000", 8, 18, "Write Address Input Error. Address = 0 ~ 7"},
};
INSTANTIATE_TEST_SUITE_P(Panels, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// A successful panel write. The driver reads the whole page, replaces the one item that the
// address names and sends the page back, so the second frame shows both the new item and that its
// neighbours kept their values.
struct PanelCase {
    const char* name;
    const char* kind;
    // An item number, not a byte offset. In DPR panel 3, item 0 is one byte and the next ones are
    // words, so address 2 changes the fourth and fifth item bytes.
    unsigned address;
    // Converted to the width of the item: 1234.9 loses its fraction and becomes 04 D2, -1 becomes
    // FF FF in a word, and 0x1FF keeps just FF in a byte.
    double value;
    unsigned short panel;
    Bytes page;      // the page read's answer: command and data
    // Two frames, the page read with 1Dh and the page write with 2Dh. WDC 3000 reads carry an
    // extra 00 after the panel number, DPR reads do not.
    std::vector<std::string> frames;
};

class Panel : public ModuleWrite, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(Panel, ReadsPatchesAndWritesPage) {
    const auto& c = GetParam();
    // The first answer serves the page read and the second acknowledges the write. A0h is what
    // makes the write count as done.
    AnswerInTurn({Frame(5, c.page), Answer({0xA0, 0x00})});
    EXPECT_EQ(host.WriteWord(port_, 5, c.address, c.value, c.kind, c.panel), VX_RESULT_DONE);
    EXPECT_EQ(SentHex(), c.frames);
}

// Appends the inner checksum before framing, so table rows list only the command, the panel and
// the items.
std::string PageFrame(Bytes body) { return Hex(Frame(5, WithInner(std::move(body)))); }
// Joins byte groups so that rows can mix single bytes with encoded floats.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Not every byte of the answer returns in the write. DPR answers have one byte between the panel
// number and the items, which is dropped, and for both kinds what follows the items is dropped
// too. In WdcPanel17 the address 0x11 is read as item 11, so the last of twelve bytes, 12, becomes
// 77h. In WdcFloatPanel item 2 is the third float, and 1.5 goes out as 3F C0 00 00.
const PanelCase kPanels[] = {
    {"DprPanel3Word", "DPR", 2, 1234.9, 3, {0x1D, 3, 0, 1, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0},
     {PageFrame({0x1D, 0x03}), PageFrame({0x2D, 3, 1, 0x02, 0x03, 0x04, 0xD2, 0x06, 0x07, 0x08, 0x09, 0x0A})}},
    {"DprPanel0Byte", "DPR", 6, 0x1FF, 0, {0x1D, 0, 0, 1, 2, 0, 3, 0, 4, 5, 6, 7, 0},
     {PageFrame({0x1D, 0x00}), PageFrame({0x2D, 0, 1, 2, 0, 3, 0, 4, 5, 6, 0xFF})}},
    {"DprPanel2", "DPR", 0, -1, 2, {0x1D, 2, 0, 0, 1, 0, 2, 3, 4, 0},
     {PageFrame({0x1D, 0x02}), PageFrame({0x2D, 2, 0xFF, 0xFF, 0, 2, 3, 4})}},
    // Panel 5 carries eight item bytes but its page read wants an 18-byte answer.
    {"DprPanel5", "DPR", 5, 9, 5, {0x1D, 5, 0, 1, 0, 2, 0, 3, 4, 5, 6, 0, 0},
     {PageFrame({0x1D, 0x05}), PageFrame({0x2D, 5, 1, 0, 2, 0, 3, 4, 5, 9})}},
    {"WdcFloatPanel", "WDC3000", 2, 1.5, 0, Cat({{0x1D, 0}, FloatBytes(1), FloatBytes(2), FloatBytes(3), {0}}),
     {PageFrame({0x1D, 0x00, 0x00}),
      PageFrame(Cat({{0x2D, 0}, FloatBytes(1), FloatBytes(2), {0x3F, 0xC0, 0x00, 0x00}}))}},
    {"WdcPanel8Dword", "WDC3000", 0, 0x01020304, 8, {0x1D, 8, 0, 0, 0, 9, 0, 7, 1, 2, 3, 4, 0},
     {PageFrame({0x1D, 0x08, 0x00}), PageFrame({0x2D, 8, 1, 2, 3, 4, 0, 7, 1, 2, 3, 4})}},
    // Panel 9 goes out as its page alone: a 16-byte frame.
    {"WdcPanel9PageAlone", "WDC3000", 4, 0x1234, 9, {0x1D, 9, 1, 2, 0, 3, 0, 4, 0, 5, 0},
     {PageFrame({0x1D, 0x09, 0x00}), PageFrame({0x2D, 9, 1, 2, 0, 3, 0, 4, 0x12, 0x34})}},
    {"WdcPanel17", "WDC3000", 0x11, 0x77, 17, {0x1D, 17, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0},
     {PageFrame({0x1D, 17, 0x00}), PageFrame({0x2D, 17, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x77})}},
    {"WdcPanel18", "WDC3000", 0, 0x100, 18, {0x1D, 18, 1, 2, 3, 4, 5, 6, 7, 8, 0},
     {PageFrame({0x1D, 18, 0x00}), PageFrame({0x2D, 18, 0, 2, 3, 4, 5, 6, 7, 8})}},
};
INSTANTIATE_TEST_SUITE_P(Pages, Panel, ::testing::ValuesIn(kPanels),
                         [](const auto& info) { return std::string(info.param.name); });

// Panel 255 on a DPR reads no page. Address 7 and value 3.5 leave no trace in the frame, and the
// address limits of the other panels do not apply.
TEST_F(ModuleWrite, DprPanel255IsFixedCommand) {
    AnswerInTurn({Answer({0xA0, 0x00})});
    EXPECT_EQ(host.WriteWord(port_, 5, 7, 3.5, "DPR", 255), VX_RESULT_DONE);
    EXPECT_EQ(SentHex(), (std::vector<std::string> {Hex(Frame(5, WithInner({0x2C, 0x1A, 0x02, 0x10, 0x04})))}));
}

TEST_F(ModuleWrite, PageReadDropsAnotherPanelsAnswer) {
    // A well-formed answer for panel 4 comes first on the line, with the panel 3 answer right
    // behind it. Station, command and length all fit, so only the panel number tells the two
    // apart.
    Bytes line = Frame(5, {0x1D, 4, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0});
    Bytes right = Frame(5, {0x1D, 3, 0, 1, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0});
    line.insert(line.end(), right.begin(), right.end());
    AnswerInTurn({line, Answer({0xA0, 0x00})});
    EXPECT_EQ(host.WriteWord(port_, 5, 0, 7, "DPR", 3), VX_RESULT_DONE);
    // The page written back is built from the second answer. Had the first been used, the 9s would
    // show up here and settings of another panel would be written into panel 3.
    EXPECT_EQ(SentHex().back(), PageFrame({0x2D, 3, 7, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}));
}

// A panel write with good arguments that fails on the line, at the page read or at the write that
// follows.
struct PanelFailure {
    const char* name;
    const char* kind;
    unsigned short panel;
    std::vector<Bytes> answers;
    int result;
    // Empty for bad replies and time-outs, which leave no text. Rows with VX_RESULT_ERROR2 do have
    // one.
    const char* text;
    // Tells where the write stopped: 1 means that the page read failed and nothing was changed on
    // the device, 2 means that the page was sent and then not confirmed.
    size_t frames;
};

class PanelFails : public ModuleWrite, public ::testing::WithParamInterface<PanelFailure> {};

TEST_P(PanelFails, EndsWrite) {
    const auto& c = GetParam();
    AnswerInTurn(c.answers);
    // Needed by the row without answers, which would otherwise have nothing moving its clock while
    // it waits.
    host.SetIdle([&] { clock.Advance(1000); });
    EXPECT_EQ(host.WriteWord(port_, 5, 0, 1, c.kind, c.panel), c.result);
    EXPECT_EQ(host.ErrorText(port_), c.text);
    EXPECT_EQ(host.Sent().size(), c.frames);
}

// The length rows sit just under the limit or a little below it: the panel 5 answer has 17 bytes
// where 18 are wanted, and the short panel 3 answer has 17 where the good one above has 19. A
// wrong station or command gives a text here, but a wrong length does not.
const PanelFailure kPanelFailures[] = {
    {"Panel5Needs18Bytes", "DPR", 5, {Frame(5, {0x1D, 5, 0, 1, 0, 2, 0, 3, 4, 5, 6, 0})}, VX_RESULT_BAD_REPLY, "", 1},
    {"ShortPage", "DPR", 3, {Frame(5, {0x1D, 3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9})}, VX_RESULT_BAD_REPLY, "", 1},
    {"PageFromOtherStation", "DPR", 2, {Frame(6, {0x1D, 2, 0, 0, 1, 0, 2, 3, 4, 0})}, VX_RESULT_ERROR2,
     "Received Station No Error. Need = 05h, Received = 06h", 1},
    {"PageAnswersOtherCommand", "WDC3000", 18, {Frame(5, {0x1C, 18, 1, 2, 3, 4, 5, 6, 7, 8, 0})}, VX_RESULT_ERROR2,
     "Received Command No Error. Need = 1Dh, Received = 1Ch", 1},
    {"PageUnanswered", "WDC3000", 18, {}, VX_RESULT_TIMEOUT, "", 1},
    {"WriteRefused", "DPR", 2, {Frame(5, {0x1D, 2, 0, 0, 1, 0, 2, 3, 4, 0}), Answer({0xA1, 0x04})}, VX_RESULT_ERROR2,
     "Data Range Mismatch. Error No = 04h", 2},
    {"WriteRefusedUnknown", "WDC3000", 18, {Frame(5, {0x1D, 18, 1, 2, 3, 4, 5, 6, 7, 8, 0}), Answer({0xA1, 0x09})},
     VX_RESULT_ERROR2, "Unknown(New) Error. Error No = 09h", 2},
    {"WriteAnsweredOtherwise", "DPR", 2, {Frame(5, {0x1D, 2, 0, 0, 1, 0, 2, 3, 4, 0}), Answer({0xA2, 0x00})},
     VX_RESULT_BAD_REPLY, "", 2},
};
INSTANTIATE_TEST_SUITE_P(Panels, PanelFails, ::testing::ValuesIn(kPanelFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GmpcTest, PageReadWaitsTheReadTimeOut) {
    // The two time-outs differ on purpose, 1 and 5 seconds, so that the elapsed time shows which
    // of them the page read uses.
    void* port = MakePort(std::vector<Method> {Method {}}, 1, 5);
    host.SetIdle([&] { clock.Advance(100); });
    int64_t start = clock.Millis();
    EXPECT_EQ(host.WriteWord(port, 5, 0, 1, "DPR", 0), VX_RESULT_TIMEOUT);
    // One second plus the 100 ms idle steps fits well below this limit, while a wait of five
    // seconds would not.
    EXPECT_LE(clock.Millis() - start, 2000);
}

// ---- WDC 3000 report read -------------------------------------------------

class Report : public ModuleWrite {
protected:
    // Each test process gets its own directory, emptied first in case an earlier run left files
    // behind. The path is made canonical because error texts are compared with paths built from
    // dir_. It goes into the global sDirWork, under which the driver looks for the Scan directory.
    Report() {
        dir_ = fs::temp_directory_path() / ("gmpc2-report-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "Scan");
        dir_ = fs::canonical(dir_);
        std::snprintf(sDirWork, sizeof sDirWork, "%s", dir_.c_str());
    }
    // Removes the directory with any parameter file that a test left in it.
    ~Report() override { fs::remove_all(dir_); }

    // The parameter file of port 3, named in another letter case than the driver asks for.
    fs::path WriteParameters(const std::string& line) {
        // Upper case here, while the text for an absent file names comm003.ini, so the driver has
        // to find the file without regard to letter case.
        fs::path file = dir_ / "Scan" / "COMM003.INI";
        std::ofstream(file) << line << "\r\n";
        return file;
    }

    // Root of the working directory; the parameter files lie in its Scan subdirectory.
    fs::path dir_;
};

TEST_F(Report, SendsParametersAndStoresReport) {
    // The first item is sent as two bytes, 258 = 0102h giving 01 02, and the next four as one byte
    // each. The sixth item, 99, is ignored.
    fs::path file = WriteParameters("258,1,2,3,4,99");
    Bytes reply = Frame(5, Cat({{0x1A, 0x01, 0x02, 3, 4, 5, 6}, FloatBytes(1.5f), FloatBytes(-2.5f), {0}}));
    // Sixteen body bytes plus five of framing. This is the length at which a report with two
    // floats is decoded; the next test is one byte shorter.
    ASSERT_EQ(reply.size(), 21u);
    AnswerInTurn({reply});
    // Address 0100h is 100 in decimal reading.
    EXPECT_EQ(host.WriteWord(port_, 5, 0x0100, 0, "WDC3000", 255), VX_RESULT_DONE);
    EXPECT_EQ(SentHex(), (std::vector<std::string> {PageFrame({0x1A, 0x01, 0x02, 1, 2, 3, 4})}));
    // The values come from the reply, not from the parameters: the first two data bytes form one
    // number at 100, the next four take one address each, and the two floats follow at 105 and
    // 106.
    EXPECT_EQ(host.Buffers().flt,
              (std::map<int, double> {{100, 0x102}, {101, 3}, {102, 4}, {103, 5}, {104, 6}, {105, 1.5}, {106, -2.5}}));
    // The parameter file is used up by the read, so another read needs a new file.
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(Report, ShortReportStoresNothing) {
    WriteParameters("1,2,3,4,5");
    // Fifteen body bytes give a 20-byte frame, one short of the 21 above. The write still reports
    // success, so a caller cannot tell from the result that nothing was stored.
    AnswerInTurn({Frame(5, {0x1A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0})});
    EXPECT_EQ(host.WriteWord(port_, 5, 0, 0, "WDC3000", 255), VX_RESULT_DONE);
    EXPECT_TRUE(host.Buffers().Empty());
}

TEST_F(Report, AnswerMustEndInTheCommandNibble) {
    WriteParameters("1,2,3,4,5");
    // Long enough to be decoded and with a valid checksum, so the command byte is the only thing
    // wrong: 1Bh ends in B where the request 1Ah ends in A.
    AnswerInTurn({Frame(5, Cat({{0x1B, 0x01, 0x02, 3, 4, 5, 6}, FloatBytes(1), FloatBytes(2), {0}}))});
    EXPECT_EQ(host.WriteWord(port_, 5, 0, 0, "WDC3000", 255), VX_RESULT_ERROR2);
    EXPECT_EQ(host.ErrorText(port_), "Received Command No Error. Need = 1Ah, Received = 1Bh");
    EXPECT_TRUE(host.Buffers().Empty());
}

TEST_F(Report, MissingFile) {
    EXPECT_EQ(host.WriteWord(port_, 5, 0, 0, "WDC3000", 255), VX_RESULT_ERROR2);
    // The path shown is the lower-case name that the driver asks for, since there is no file on
    // disk whose spelling it could use.
    EXPECT_EQ(host.ErrorText(port_), "WDC 3000 Report Data Read Parameter File Does Not Exist. \nFilename = " +
                                         (dir_ / "Scan" / "comm003.ini").string());
    EXPECT_TRUE(host.Sent().empty());
}

TEST_F(Report, FewerThanFiveParameters) {
    // A trailing comma does not count as a fifth item, and an empty line counts as no items.
    for (const char* line : {"1,2,3,4,", ""}) {
        fs::path file = WriteParameters(line);
        EXPECT_EQ(host.WriteWord(port_, 5, 0, 0, "WDC3000", 255), VX_RESULT_ERROR2) << line;
        // This text shows the name as it is on disk, in upper case, unlike the text for an absent
        // file.
        EXPECT_EQ(host.ErrorText(port_),
                  "WDC 3000 Report Data Read Parameter Items are < 5. \nFilename = " + file.string());
        // The file goes even when it is refused, which is why each pass of the loop writes it
        // again.
        EXPECT_FALSE(fs::exists(file));
    }
    // Checked once after both passes: neither of them may have sent a request.
    EXPECT_TRUE(host.Sent().empty());
}

}  // namespace
}  // namespace gmpc2_test
