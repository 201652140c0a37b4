// Field reader: field grammar, text readers, numeric readers and the quoted form.
#include <gtest/gtest.h>

#include "NeedLocale.h"

#include <clocale>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CommaBlockString.h"

namespace {

// Reads exactly count fields, whether or not the text has that many, so the caller can also look
// past the end. The separator is set after construction and before the first read, because the
// reader applies it while it scans. Fields longer than 39 characters would be cut here.
std::vector<std::string> ReadFields(const char* text, char separator, int count) {
    CommaBlockString reader(text);
    reader.cSeparator = separator;
    std::vector<std::string> fields;
    for (int i = 0; i < count; ++i) {
        char field[40];
        reader.GetString(field, sizeof field);
        fields.emplace_back(field);
    }
    return fields;
}

struct GrammarCase {
    const char* text;
    char separator;
    std::vector<std::string> fields;  // read one more than listed: each must be empty past the end
};

// Leading blanks and tabs are dropped and trailing ones kept. CR and LF each end a field, so
// "1\r\n2" has an empty field between 1 and 2. Quotes have no meaning to the reader: the comma
// inside "y,z" still separates. With '.' as separator the comma is ordinary text.
const GrammarCase kGrammar[] = {
    {"a,,b", ',', {"a", "", "b", ""}},
    {"  12 ,x", ',', {"12 ", "x"}},
    {"\t a b\t,c", ',', {"a b\t", "c"}},
    {"1\r\n2", ',', {"1", "", "2"}},
    {"x\"y,z\"", ',', {"x\"y", "z\""}},
    {"a,b\n", ',', {"a", "b"}},
    {"12.5,3", '.', {"12", "5,3"}},
    {"", ',', {}},
    {",", ',', {"", ""}},
};

TEST(CommaBlockStringGrammar, FieldsFollowTheTerminatorAndBlankRules) {
    for (const GrammarCase& c : kGrammar) {
        std::vector<std::string> expected = c.fields;
        // One extra empty field is expected after the listed ones, which makes the loop read once
        // past the end of each text.
        expected.emplace_back("");
        EXPECT_EQ(ReadFields(c.text, c.separator, static_cast<int>(expected.size())), expected) << "text: " << c.text;
    }
}

TEST(CommaBlockStringText, RoomCutsTheFieldAndTheRestOfTheFieldIsSkipped) {
    CommaBlockString reader("abcdef,g");
    char out[8];
    memset(out, 'x', sizeof out);
    // A room of 4 leaves three characters and the terminator.
    reader.GetString(out, 4);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(out[4], 'x');  // nothing written past the room
    // The cut field was consumed whole, with its comma, so this read starts at g and not at the
    // lost "def".
    reader.GetString(out, 4);
    EXPECT_STREQ(out, "g");
}

// An empty field and a read at the end both clear the whole room, while a reader built from a null
// pointer writes one zero byte and leaves the rest of the buffer alone. The 'x' filling makes the
// difference visible.
TEST(CommaBlockStringText, EmptyFieldZeroFillsTheRoomButNoTextSetsOnlyTheFirstByte) {
    char out[8];
    CommaBlockString reader(",");
    memset(out, 'x', sizeof out);
    reader.GetString(out, 6);
    EXPECT_EQ(std::string(out, 6), std::string(6, '\0'));
    EXPECT_EQ(out[6], 'x');
    memset(out, 'x', sizeof out);
    reader.GetString(out, 6);  // at the end
    EXPECT_EQ(std::string(out, 6), std::string(6, '\0'));

    CommaBlockString none(nullptr);
    memset(out, 'x', sizeof out);
    none.GetString(out, 6);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], 'x');
}

TEST(CommaBlockStringText, GrowableStringHasNoLimitAndIsClearedFirst) {
    // Longer than the fixed buffers used by the other readers, so a hidden cut in the std::string
    // form would show.
    std::string longField(2000, 'q');
    CommaBlockString reader((longField + ", next").c_str());
    std::string out = "old";
    reader.GetString(out);
    EXPECT_EQ(out, longField);
    reader.GetString(out);
    EXPECT_EQ(out, "next");
    // At the end of the text the string is still cleared, so "next" from the previous read must
    // not survive.
    reader.GetString(out);
    EXPECT_EQ(out, "");
}

TEST(CommaBlockStringText, TotalRemainTakesSeparatorsAndLineEndsAndMovesToTheEnd) {
    CommaBlockString reader("a, \t b,c\r\nd");
    // Consumes "a" and its comma. The blanks and the tab before b are then dropped by the next
    // call, but the comma and line ends after b stay in the result.
    reader.Skip();
    char out[40];
    reader.GetStringTotalRemain(out, sizeof out);
    EXPECT_STREQ(out, "b,c\r\nd");
    reader.GetString(out, sizeof out);
    EXPECT_STREQ(out, "");

    CommaBlockString cut("  abcdef");
    cut.GetStringTotalRemain(out, 4);
    EXPECT_STREQ(out, "abc");
    // The characters that found no room are given up: the position goes to the end although only
    // "abc" was delivered.
    EXPECT_EQ(cut.nPos, cut.nLen);
}

TEST(CommaBlockStringText, SetStartsOverOnANewCopy) {
    std::string text = "1,2";
    CommaBlockString reader(text.c_str());
    text[0] = '9';  // the reader keeps its own copy
    EXPECT_EQ(reader.GetInt(), 1);
    // Replaces the text before the old field 2 was read. The position must go back to 0, or the
    // first read would not give 7.
    reader.Set(std::string("7,8"));
    EXPECT_EQ(reader.GetInt(), 7);
    EXPECT_EQ(reader.GetInt(), 8);
}

// Numeric readers ---------------------------------------------------------------

struct IntCase {
    const char* reader;
    // Each result is widened to long long so that one table can hold signed, unsigned and bool
    // readers.
    std::function<long long(CommaBlockString&)> read;
    const char* text;
    long long expected;
};

// The lambdas cast from the return type of the reader, so its width and sign stay visible: "-1"
// arrives as 65535 from GetWORD and as 4294967295 from GetDWORD.
const auto kInt = [](CommaBlockString& r) { return static_cast<long long>(r.GetInt()); };
const auto kShort = [](CommaBlockString& r) { return static_cast<long long>(r.GetShort()); };
const auto kWord = [](CommaBlockString& r) { return static_cast<long long>(r.GetWORD()); };
const auto kByte = [](CommaBlockString& r) { return static_cast<long long>(r.GetBYTE()); };
const auto kChar = [](CommaBlockString& r) { return static_cast<long long>(r.GetChar()); };
const auto kLong = [](CommaBlockString& r) { return static_cast<long long>(r.GetLong()); };
const auto kDword = [](CommaBlockString& r) { return static_cast<long long>(r.GetDWORD()); };
const auto kHexDword = [](CommaBlockString& r) { return static_cast<long long>(r.GetHexDWORD()); };
const auto kHexWord = [](CommaBlockString& r) { return static_cast<long long>(r.GetHexWORD()); };
// Values with the top bit set turn negative in long long, so the table casts its expected value
// the same way.
const auto kHexU64 = [](CommaBlockString& r) { return static_cast<long long>(r.GetHexUINT64()); };
const auto kAddressDI = [](CommaBlockString& r) { return static_cast<long long>(r.GetAddressDI()); };
const auto kBool = [](CommaBlockString& r) { return static_cast<long long>(r.GetBool()); };

// Narrow readers keep the low bits: 40000 - 65536 = -25536, 70000 - 65536 = 4464, 300 - 256 = 44.
// GetAddressDI takes three decimal digits as a word and the fourth character as a hex bit: "0125"
// is 12 * 16 + 5 = 197, and "123" without a bit is 123 * 16 = 1968. GetBool compares the whole
// field, so the trailing blank in "TRUE " makes it false.
const IntCase kIntCases[] = {
    {"GetInt", kInt, "   12 ", 12},
    {"GetInt", kInt, "1234567890", 123456789},  // only nine characters take part
    {"GetInt", kInt, "-42abc", -42},
    {"GetInt", kInt, "abc", 0},
    {"GetInt", kInt, "", 0},
    {"GetInt", kInt, "0x10", 0},
    {"GetShort", kShort, "40000", -25536},
    {"GetWORD", kWord, "70000", 4464},
    {"GetWORD", kWord, "-1", 65535},
    {"GetBYTE", kByte, "300", 44},
    {"GetChar", kChar, "300", 44},
    {"GetChar", kChar, "200", -56},
    {"GetLong", kLong, "-9000000000", -9000000000LL},
    {"GetLong", kLong, "12345678901234567890123", 1234567890123456789LL},  // nineteen characters
    {"GetDWORD", kDword, "4294967297", 1},
    {"GetDWORD", kDword, "-1", 4294967295LL},
    {"GetHexDWORD", kHexDword, "1f", 31},
    {"GetHexDWORD", kHexDword, "0x1F", 31},
    {"GetHexDWORD", kHexDword, "1F ", 496},  // the trailing space is a digit worth 0
    {"GetHexDWORD", kHexDword, "G1", 1},
    {"GetHexDWORD", kHexDword, "FFFFFFFFF", 0xFFFFFFFFLL},
    {"GetHexDWORD", kHexDword, "123456789A", 0x23456789LL},  // nine characters, modulo 2^32
    {"GetHexWORD", kHexWord, "12345", 0x2345},
    {"GetHexUINT64", kHexU64, "fFFFFFFFFFFFFFFFF1", static_cast<long long>(0xFFFFFFFFFFFFFFF1ULL)},
    {"GetAddressDI", kAddressDI, "0125", 197},
    {"GetAddressDI", kAddressDI, "010A", 170},
    {"GetAddressDI", kAddressDI, "123", 1968},
    {"GetAddressDI", kAddressDI, "012a", 192},  // lower-case bit digit counts 0
    {"GetAddressDI", kAddressDI, "0125999", 197},
    {"GetAddressDI", kAddressDI, "999F", 15999},
    {"GetAddressDI", kAddressDI, "", 0},
    {"GetBool", kBool, "true", 1},
    {"GetBool", kBool, " TrUe", 1},
    {"GetBool", kBool, "TRUE ", 0},
    {"GetBool", kBool, "yes", 0},
    {"GetBool", kBool, "", 0},
};

TEST(CommaBlockStringNumbers, EachReaderConvertsItsFieldByItsRule) {
    for (const IntCase& c : kIntCases) {
        // A second field with a known value follows each case. Reading 7 afterwards proves that
        // the reader took one whole field, even where only its first characters entered the
        // number.
        std::string text = std::string(c.text) + ",7";
        CommaBlockString reader(text.c_str());
        EXPECT_EQ(c.read(reader), c.expected) << c.reader << " of \"" << c.text << "\"";
        EXPECT_EQ(reader.GetInt(), 7) << c.reader << " must consume exactly one field";
    }
}

TEST(CommaBlockStringNumbers, FloatingReadersUseDotWhateverTheLocaleAndCutToEighteenCharacters) {
    VX_REQUIRE_LOCALE("de_DE.UTF-8");
    const char* saved = setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the text the returned pointer refers to.
    std::string previous = saved != nullptr ? saved : "C";
    setlocale(LC_NUMERIC, "de_DE.UTF-8");

    // The fourth number has 20 characters, and the first 18 of them are "1.2345678901234567". The
    // text ends right after the last comma, so the sixth read finds no field and gives 0.
    CommaBlockString reader("3.25,1e3,-0.5x,1.234567890123456789,0.1,");
    EXPECT_EQ(reader.GetDouble(), 3.25);
    EXPECT_EQ(reader.GetDouble(), 1000.0);
    EXPECT_EQ(reader.GetDouble(), -0.5);
    EXPECT_EQ(reader.GetDouble(), 1.2345678901234567);
    EXPECT_EQ(reader.GetFloat(), 0.1f);
    EXPECT_EQ(reader.GetDouble(), 0.0);

    // The locale belongs to the whole process, so it must be put back or the tests that run later
    // would format numbers with a comma.
    setlocale(LC_NUMERIC, previous.c_str());
}

TEST(CommaBlockStringNumbers, ReadingPastTheEndGivesZeroAndStaysAtTheEnd) {
    CommaBlockString reader("5");
    EXPECT_EQ(reader.GetInt(), 5);
    EXPECT_EQ(reader.GetInt(), 0);
    EXPECT_EQ(reader.GetDWORD(), 0u);
    EXPECT_EQ(reader.GetHexDWORD(), 0u);
    // Reads at the end must not move the position beyond the length.
    EXPECT_EQ(reader.nPos, reader.nLen);
}

// Quoted form -----------------------------------------------------------------------

TEST(CommaBlockStringQuoting, IsExistBlockCodeFindsQuotesAndCommas) {
    EXPECT_FALSE(CommaBlockString::IsExistBlockCode(""));
    EXPECT_FALSE(CommaBlockString::IsExistBlockCode(nullptr));
    // A blank or a semicolon alone does not call for quoting; only a quote or a comma does.
    EXPECT_FALSE(CommaBlockString::IsExistBlockCode("a b;c"));
    EXPECT_TRUE(CommaBlockString::IsExistBlockCode("a,b"));
    EXPECT_TRUE(CommaBlockString::IsExistBlockCode("a\"b"));
}

struct QuoteCase {
    const char* text;
    const char* quoted;
};

// Each inner quote is doubled and one pair goes around the whole, so a single quote becomes four
// and an empty text becomes two.
const QuoteCase kQuotes[] = {
    {"ab\"cd\"ef", "\"ab\"\"cd\"\"ef\""},
    {"", "\"\""},
    {"a,b", "\"a,b\""},
    {"\"", "\"\"\"\""},
};

TEST(CommaBlockStringQuoting, MakeBlockStringQuotesAndDoublesInnerQuotes) {
    for (const QuoteCase& c : kQuotes) {
        // Room for the worst case: each character doubled, two outer quotes and the terminator.
        // For the text of one quote that is 2 * 1 + 3 = 5, exactly its four characters and the
        // zero byte.
        std::vector<char> out(2 * strlen(c.text) + 3, 'x');
        int n = CommaBlockString::MakeBlockString(out.data(), static_cast<int>(out.size()), c.text);
        EXPECT_STREQ(out.data(), c.quoted);
        EXPECT_EQ(n, static_cast<int>(strlen(c.quoted)));
    }
}

TEST(CommaBlockStringQuoting, MakeBlockStringNeverWritesPastTheRoomAndCutsToAPrefix) {
    for (const QuoteCase& c : kQuotes) {
        const std::string full = c.quoted;
        // Runs through each room from 0 up to the exact fit, which is the quoted length plus one
        // for the terminator.
        for (int room = 0; room <= static_cast<int>(full.size()) + 1; ++room) {
            // Four extra bytes behind the room act as guards and must still hold 'x' after the
            // call.
            std::vector<char> out(static_cast<size_t>(room) + 4, 'x');
            int n = CommaBlockString::MakeBlockString(out.data(), room, c.text);
            for (size_t k = static_cast<size_t>(room); k < out.size(); ++k)
                ASSERT_EQ(out[k], 'x') << "wrote past room " << room << " for " << c.text;
            // With no room not even a terminator is written, so the buffer must not be read as a
            // string below.
            if (room == 0) {
                EXPECT_EQ(n, 0);
                continue;
            }
            std::string got(out.data());
            EXPECT_EQ(static_cast<int>(got.size()), n);
            // The returned length leaves out the terminator, so it stays below the room.
            EXPECT_LT(n, room);
            EXPECT_EQ(full.compare(0, got.size(), got), 0) << "room " << room << ": " << got;
        }
    }
}

}  // namespace
