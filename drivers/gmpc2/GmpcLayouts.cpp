// Reply layouts of the kinds the read cycle decodes itself: uRTU, uRTU2,
// GIMAC3, IMC2, PAM2000 and the GIPAM rule.  D[k] is byte k of the reply frame
// (D[4] the command); fields store at consecutive buffer addresses from the
// method's wBufAddress.
#include "GmpcDecode.h"
#include "GmpcFrame.h"

namespace {

using F = GmpcField;
using S = GmpcStore;
using C = GmpcCount;
using L = GmpcLength;
// A row with this list matches without storing anything. It stops a known read with an unknown
// sub-code from falling through to a more general row further down.
constexpr std::span<const GMPC_FIELD> NOTHING {};

// uRTU: its two counter words of the status read arrive low byte first.
constexpr GMPC_FIELD kUrtuStatus[] = {{F::Byte, S::Int, 6, 3}, {F::Le16, S::Int, 9, 2}};
// Four big-endian words from bytes 6 to 13, one buffer address each. With wBufAddress 100 they
// fill 100 to 103.
constexpr GMPC_FIELD kUrtuWords[] = {{F::Be16, S::Int, 6, 4}};
// The first column tests the read number, and the two rows together cover all of them: 0 is the
// status read, anything from 1 up is taken as words.
constexpr GMPC_LAYOUT kUrtuRows[] = {
    {Is(0), ANY, ANY, L::Any, 0, kUrtuStatus},
    {From(1), ANY, ANY, L::Any, 0, kUrtuWords},
};

// uRTU2.
constexpr GMPC_FIELD kUrtu2Status[] = {{F::Byte, S::Int, 6, 6}};
// The leading byte takes an address of its own, so the four words from bytes 7 to 14 start at
// wBufAddress + 1.
constexpr GMPC_FIELD kUrtu2Values[] = {{F::Byte, S::Int, 6, 1}, {F::Be16, S::Int, 7, 4}};
constexpr GMPC_LAYOUT kUrtu2Rows[] = {
    {Is(0), ANY, ANY, L::Any, 0, kUrtu2Status},
    {From(1), ANY, ANY, L::Any, 0, kUrtu2Values},
};

// Compared as a whole byte, unlike the echo check, which looks at the low nibble alone.
constexpr uint8_t URTU2_ERROR_REPLY = 0xA1;

// A uRTU2 answers a request it cannot serve with command A1h and its error code.
int CheckUrtu2ErrorReply(LOCAL_PORT_STRUCT* pPort) {
    ReplyView reply = ReceivedReply(pPort);
    // Any other command byte counts as no error, and PROTOCOL_DONE reports just that, not that the
    // reply has been decoded.
    if (reply.At(GMPC_COMMAND_POS) != URTU2_ERROR_REPLY) return PROTOCOL_DONE;
    PlcScanSetErrorString(pPort, "uRU2 Error Code Reply. Error Code = %d.", reply.At(5));
    return PROTOCOL_ERROR;
}

// GIMAC3: the setting reads (13, 14) and the other pages carry a sub-code in D[5].
constexpr GMPC_FIELD kGimac3Measure[] = {{F::Float, S::Real, 5, 3, C::UpToSize}};
// Seven bytes at 7 to 13 and three words at 14 to 19 fill ten buffer addresses. Byte 5 is tested
// by the rows and not stored.
constexpr GMPC_FIELD kGimac3Setting1[] = {{F::Byte, S::Int, 7, 7}, {F::Be16, S::Int, 14, 3}};
// Addresses count values, not bytes: the byte at 7, the word at 8, the float at 10 and the word at
// 14 take four consecutive addresses although they span nine bytes.
constexpr GMPC_FIELD kGimac3Setting2[] = {
    {F::Byte, S::Int, 7, 1}, {F::Be16, S::Int, 8, 1}, {F::Float, S::Real, 10, 1}, {F::Be16, S::Int, 14, 1}};
constexpr GMPC_FIELD kGimac3Words[] = {{F::Be16, S::Int, 7, 5}};
constexpr GMPC_FIELD kGimac3Bytes[] = {{F::Byte, S::Int, 7, 13}};
// The second column tests reply byte 5. For reads 1 to 8 that byte is the top of the first float
// and may hold any value, 80h included, so their row ignores it and must stay above the 80h rows.
// The empty row for 13 and 14 likewise keeps their other sub-codes away from those rows.
constexpr GMPC_LAYOUT kGimac3Rows[] = {
    {Span(1, 8), ANY, ANY, L::Any, 0, kGimac3Measure},
    {Span(13, 14), Is(0), ANY, L::Any, 0, kGimac3Setting1},
    {Span(13, 14), Is(1), ANY, L::Any, 0, kGimac3Setting2},
    {Span(13, 14), ANY, ANY, L::Any, 0, NOTHING},
    {ANY, Is(0x80), ANY, L::Any, 0, kGimac3Words},  // 0, 9 to 12, 15 and above
    {ANY, Span(0x81, 0x83), ANY, L::Any, 0, kGimac3Bytes},
};

// IMC2: signed values arrive as a sign bit and a 15-bit magnitude.
constexpr GMPC_FIELD kImc2Status[] = {{F::Byte, S::Int, 6, 6}};
// The count can be fixed because the row demands 19 bytes, well beyond the last float at 13 to 16;
// the GIMAC3 measure row has no such minimum and uses C::UpToSize.
constexpr GMPC_FIELD kImc2Measure[] = {{F::Float, S::Real, 5, 3}};
// Two fields read the same word at byte 8, so one signed value takes two addresses: 8005h carries
// a set sign and the magnitude 5. The nine bytes from 10 on therefore start at wBufAddress + 3.
constexpr GMPC_FIELD kImc2Setting1[] = {
    {F::Byte, S::Int, 7, 1}, {F::Sign7, S::Int, 8, 1}, {F::Mag15, S::Int, 8, 1}, {F::Byte, S::Int, 10, 9}};
constexpr GMPC_FIELD kImc2Setting2[] = {{F::Byte, S::Int, 7, 9}, {F::Be16, S::Int, 16, 1}, {F::Byte, S::Int, 18, 1}};
constexpr GMPC_FIELD kImc2Setting3[] = {{F::Be16, S::Int, 7, 3}};
constexpr GMPC_FIELD kImc2Floats[] = {{F::Float, S::Real, 7, 3}};
// As in the first setting list, the word at byte 11 is read twice, for sign and magnitude, and the
// byte at 13 lands at wBufAddress + 3.
constexpr GMPC_FIELD kImc2Signed[] = {
    {F::Float, S::Real, 7, 1}, {F::Sign7, S::Int, 11, 1}, {F::Mag15, S::Int, 11, 1}, {F::Byte, S::Int, 13, 1}};
// Data starts at byte 5 here, while the setting lists of reads 13 and 14 start at 7.
constexpr GMPC_FIELD kImc2Bytes[] = {{F::Byte, S::Int, 5, 1, C::Rest}};
// The minimum lengths follow from the lists: the first setting list ends at byte 18, and two more
// bytes make the 21 its row asks for. Extend a list and its minimum must grow with it. The rows
// for 13 and 14 stand above From(2), which would otherwise catch them.
constexpr GMPC_LAYOUT kImc2Rows[] = {
    {Is(0), ANY, ANY, L::AtLeast, 14, kImc2Status},
    {Is(1), ANY, ANY, L::AtLeast, 19, kImc2Measure},
    {Is(13), Is(0), ANY, L::AtLeast, 21, kImc2Setting1},
    {Is(13), Is(1), ANY, L::AtLeast, 21, kImc2Setting2},
    {Is(13), Is(2), ANY, L::AtLeast, 15, kImc2Setting3},
    {Is(13), ANY, ANY, L::Any, 0, NOTHING},
    {Is(14), Is(0), ANY, L::AtLeast, 21, kImc2Floats},
    {Is(14), Is(1), ANY, L::AtLeast, 16, kImc2Signed},
    {Is(14), ANY, ANY, L::Any, 0, NOTHING},
    {From(2), ANY, ANY, L::AtLeast, 8, kImc2Bytes},  // 2 to 12, 15 and above
};

// PAM2000 (GIPAM-2000): data from D[7], then an inner checksum and the frame
// checksum; every value goes to the WORD, DWORD and FLOAT buffers at once.
constexpr GMPC_FIELD kPamBytes[] = {{F::Byte, S::AllU16, 7, 1, C::Rest}};
// Shared by reads 1 to 7 and 9 and by the general rows of 8, 11 and 14, so a change here affects
// all of these.
constexpr GMPC_FIELD kPamFloats[] = {{F::Float, S::AllFloat, 7, 1, C::Rest}};
constexpr GMPC_FIELD kPamCounters[] = {
    {F::Be16, S::AllU16, 7, 2}, {F::HiLoSkip, S::AllU32, 12, 1}, {F::HiLoSkip, S::AllU32, 16, 1}};
constexpr GMPC_FIELD kPamWords5[] = {{F::Be16, S::AllU16, 7, 5}};
// A float, then a 32-bit word split from the top into fields of 6, 4, 5, 5, 6 and 6 bits.
constexpr GMPC_FIELD kPamFloatFields[] = {
    {F::Float, S::AllFloat, 7, 1},
    {F::Bits, S::AllU16, 11, 1, C::Fixed, 26, 6},
    {F::Bits, S::AllU16, 11, 1, C::Fixed, 22, 4},
    {F::Bits, S::AllU16, 11, 1, C::Fixed, 17, 5},
    {F::Bits, S::AllU16, 11, 1, C::Fixed, 12, 5},
    {F::Bits, S::AllU16, 11, 1, C::Fixed, 6, 6},
    {F::Bits, S::AllU16, 11, 1, C::Fixed, 0, 6},
};
constexpr GMPC_FIELD kPamFloats2Count[] = {{F::Float, S::AllFloat, 7, 2}, {F::HiLoSkip, S::AllU32, 16, 1}};
// Four bytes at 7 to 10 and floats at 11 and 15 end at byte 18; with the two checksums that makes
// the 21 bytes its row requires.
constexpr GMPC_FIELD kPam13_00[] = {{F::Byte, S::AllU16, 7, 4}, {F::Float, S::AllFloat, 11, 2}};
constexpr GMPC_FIELD kPam13_01[] = {{F::Float, S::AllFloat, 7, 2}, {F::Byte, S::AllU16, 15, 2}};
// Bytes, words and bytes again run without a gap from 7 to 18 and give ten values: two, two and
// six.
constexpr GMPC_FIELD kPam13_13[] = {{F::Byte, S::AllU16, 7, 2}, {F::Be16, S::AllU16, 9, 2}, {F::Byte, S::AllU16, 13, 6}};
// Serves five rows, one of read 13 and four of read 14, all with a minimum of 19: the second float
// ends at byte 16 and two checksums follow.
constexpr GMPC_FIELD kPamP[] = {{F::Byte, S::AllU16, 7, 2}, {F::Float, S::AllFloat, 9, 2}};
// Differs from the previous list in its leading pair: words instead of bytes push the floats from
// 9 to 11 and raise the minimum from 19 to 21. Four rows of read 14 use it.
constexpr GMPC_FIELD kPamQ[] = {{F::Be16, S::AllU16, 7, 2}, {F::Float, S::AllFloat, 11, 2}};
constexpr GMPC_FIELD kPamFloats3[] = {{F::Float, S::AllFloat, 7, 3}};
constexpr GMPC_FIELD kPamBytes4[] = {{F::Byte, S::AllU16, 7, 4}};
constexpr GMPC_FIELD kPamWords3[] = {{F::Be16, S::AllU16, 7, 3}};
constexpr GMPC_FIELD kPam14_5_1[] = {{F::Be16, S::AllU16, 7, 1}, {F::Float, S::AllFloat, 9, 1}, {F::Be16, S::AllU16, 13, 1}};
// Used by read 14 with selector 7 and with selector 9. Its five values end at byte 18, which again
// gives 21 bytes.
constexpr GMPC_FIELD kPam14_7_0[] = {{F::Byte, S::AllU16, 7, 2}, {F::Float, S::AllFloat, 9, 1},
                                     {F::Be16, S::AllU16, 13, 1}, {F::Float, S::AllFloat, 15, 1}};
constexpr GMPC_FIELD kPam14_10[] = {{F::Float, S::AllFloat, 7, 1}, {F::Be16, S::AllU16, 11, 2}, {F::Float, S::AllFloat, 15, 1}};
constexpr GMPC_FIELD kPam14_12_1[] = {{F::Float, S::AllFloat, 7, 1}, {F::Be16, S::AllU16, 11, 1}, {F::Float, S::AllFloat, 13, 1}};
constexpr GMPC_FIELD kPam14_14_0[] = {{F::Be16, S::AllU16, 7, 1}, {F::Float, S::AllFloat, 9, 2}};
constexpr GMPC_FIELD kPam14_14_2[] = {{F::Be16, S::AllU16, 7, 2}, {F::Byte, S::AllU16, 11, 2}};
// Specific rows stand before the general row of the same read; with the general row of 14 moved
// up, its mixed replies would be taken as plain floats. Each of the numbers 0 to 15 has a row that
// ignores the selector, so an unlisted selector still finds a layout.
constexpr GMPC_LAYOUT kPam2000Rows[] = {
    {Is(0), ANY, ANY, L::AtLeast, 14, kPamBytes},
    {Span(1, 7), ANY, ANY, L::AtLeast, 13, kPamFloats},
    {Is(9), ANY, ANY, L::AtLeast, 13, kPamFloats},
    {Is(8), Is(9), ANY, L::Exactly, 23, kPamCounters},
    {Is(8), Span(10, 12), ANY, L::Exactly, 21, kPamWords5},
    {Is(8), ANY, ANY, L::AtLeast, 9, kPamFloats},
    {Is(10), ANY, ANY, L::AtLeast, 16, kPamFloatFields},
    {Is(11), Is(0), Is(1), L::Exactly, 23, kPamFloats2Count},
    {Is(11), ANY, ANY, L::AtLeast, 9, kPamFloats},
    {Is(12), ANY, ANY, L::AtLeast, 10, kPamBytes},
    {Is(15), ANY, ANY, L::AtLeast, 10, kPamBytes},
    {Is(13), Is(0), Is(0), L::AtLeast, 21, kPam13_00},
    {Is(13), Is(0), Is(1), L::AtLeast, 19, kPam13_01},
    {Is(13), Is(13), Is(0), L::AtLeast, 21, kPam13_13},
    {Is(13), Is(15), Is(0), L::AtLeast, 19, kPamP},
    {Is(13), Is(15), Is(1), L::AtLeast, 21, kPamFloats3},
    {Is(13), Is(15), Is(2), L::AtLeast, 13, kPamBytes4},
    {Is(13), Is(16), Is(0), L::AtLeast, 13, kPamWords3},
    {Is(13), ANY, ANY, L::AtLeast, 9, kPamBytes},
    {Is(14), Is(1), Is(0), L::AtLeast, 19, kPamP},
    {Is(14), Is(2), Is(0), L::AtLeast, 19, kPamP},
    {Is(14), Is(6), Is(0), L::AtLeast, 19, kPamP},
    {Is(14), Is(2), Is(4), L::AtLeast, 19, kPamP},
    {Is(14), Is(1), Is(1), L::AtLeast, 21, kPamQ},
    {Is(14), Is(2), Is(1), L::AtLeast, 21, kPamQ},
    {Is(14), Is(8), Is(0), L::AtLeast, 21, kPamQ},
    {Is(14), Is(2), Is(5), L::AtLeast, 21, kPamQ},
    {Is(14), Is(5), Is(1), L::AtLeast, 17, kPam14_5_1},
    {Is(14), Is(7), Is(0), L::AtLeast, 21, kPam14_7_0},
    {Is(14), Is(9), Is(0), L::AtLeast, 21, kPam14_7_0},
    {Is(14), Is(10), Span(0, 1), L::AtLeast, 21, kPam14_10},
    {Is(14), Is(12), Is(1), L::AtLeast, 19, kPam14_12_1},
    {Is(14), Is(14), Is(0), L::AtLeast, 19, kPam14_14_0},
    {Is(14), Is(14), Is(2), L::AtLeast, 15, kPam14_14_2},
    {Is(14), ANY, ANY, L::AtLeast, 9, kPamFloats},
};

// GIPAM: reads 20 to 23 answer command 1Dh with packed-decimal setting
// values; every other read answers 10h | r.  All values are real except the
// bytes and words of the status read (0) and of read 20.
constexpr GMPC_FIELD kGipamStatus[] = {{F::Byte, S::Int, 6, 14, C::UpToSize}};
// Four bytes at 6, three words at 10 and a last byte at 16 fill eight addresses.
constexpr GMPC_FIELD kGipam20[] = {{F::Byte, S::Int, 6, 4}, {F::Be16, S::Int, 10, 3}, {F::Byte, S::Int, 16, 1}};
// The start positions show the widths: the field after each F::NibBcd01 begins two bytes later, as
// with 9 and 11 or 14 and 16. Nine values thus come from eleven bytes, and inserting one shifts
// the addresses of all that follow.
constexpr GMPC_FIELD kGipam21[] = {
    {F::NibTenth, S::Real, 6}, {F::Bcd, S::Real, 7},      {F::Nib, S::Real, 8},
    {F::NibBcd01, S::Real, 9}, {F::Bcd01, S::Real, 11},   {F::NibTenth, S::Real, 12},
    {F::Nib, S::Real, 13},     {F::NibBcd01, S::Real, 14}, {F::Nib, S::Real, 16},
};
constexpr GMPC_FIELD kGipam22[] = {
    {F::NibBcd01, S::Real, 6}, {F::XX, S::Real, 8}, {F::Nib, S::Real, 10},
    {F::Bcd01, S::Real, 11},   {F::XX, S::Real, 12}, {F::Nib, S::Real, 14},
};
constexpr GMPC_FIELD kGipam23[] = {
    {F::Bcd01, S::Real, 6},    {F::Bcd01, S::Real, 7}, {F::NibBcd01, S::Real, 8}, {F::Nib, S::Real, 10},
    {F::NibTenth, S::Real, 11}, {F::Bcd01, S::Real, 12}, {F::XX, S::Real, 13},     {F::Nib, S::Real, 15},
};
// The row sets no minimum length, so C::UpToSize ties the number of floats to what the reply
// holds.
constexpr GMPC_FIELD kGipamMeasure[] = {{F::Float, S::Real, 5, 3, C::UpToSize}};
// The last row matches everything and must stay last, or the status and setting reads would be
// decoded as floats.
constexpr GMPC_LAYOUT kGipamRows[] = {
    {Is(0), ANY, ANY, L::Any, 0, kGipamStatus},
    {Is(20), ANY, ANY, L::Any, 0, kGipam20},
    {Is(21), ANY, ANY, L::Any, 0, kGipam21},
    {Is(22), ANY, ANY, L::Any, 0, kGipam22},
    {Is(23), ANY, ANY, L::Any, 0, kGipam23},
    {ANY, ANY, ANY, L::Any, 0, kGipamMeasure},
};

}  // namespace

// The leading mask is applied to the read number before the rows are searched; all ones leave it
// as it is.
const GMPC_LAYOUT_TABLE kUrtuLayouts {0xFFFFFFFFu, GmpcSelector::Extra2, nullptr, kUrtuRows};
// The third entry is a check of the whole reply, here for the device's own error answer; the other
// tables have none.
const GMPC_LAYOUT_TABLE kUrtu2Layouts {0xFFFFFFFFu, GmpcSelector::Extra2, CheckUrtu2ErrorReply, kUrtu2Rows};
const GMPC_LAYOUT_TABLE kGimac3Layouts {0xFFFFFFFFu, GmpcSelector::ReplyByte5, nullptr, kGimac3Rows};
const GMPC_LAYOUT_TABLE kImc2Layouts {0xFFFFFFFFu, GmpcSelector::Extra2, nullptr, kImc2Rows};
// Just the low four bits of the read number count, so 1Dh finds the rows of 13.
const GMPC_LAYOUT_TABLE kPam2000Layouts {0x0Fu, GmpcSelector::Extra2, nullptr, kPam2000Rows};
// Needs the full mask: with 0Fh, read 20 would become 4 and miss its setting row.
const GMPC_LAYOUT_TABLE kGipamLayouts {0xFFFFFFFFu, GmpcSelector::Extra2, nullptr, kGipamRows};
