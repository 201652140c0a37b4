// Reading text files line by line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TextGetOneLine.h"

namespace {

struct FileCloser {
    void operator()(FILE* fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A read-only stream over the bytes given.
File OpenText(const std::string& content) {
    FILE* fp = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), fp);
    std::rewind(fp);
    return File(fp);
}

struct LineCase {
    const char* name;
    std::string content;
    int size;
    std::vector<std::string> lines;  // then the result 0
};

const std::vector<LineCase> kLineCases = {
    {"a last line without line end", "abc\ndef", 80, {"abc", "def"}},
    {"CR-LF pairs", "ab\r\ncd\r\n", 80, {"ab", "cd"}},
    {"the character after a CR is dropped", "ab\rXcd\n", 80, {"ab", "cd"}},
    {"a CR at the end of the file", "ab\r", 80, {"ab"}},
    {"LF-CR is a line end and an empty line", "ab\n\rcd", 80, {"ab", "", "d"}},
    {"empty lines", "\n\nx\n", 80, {"", "", "x"}},
    {"an empty file", "", 80, {}},
    {"a long line is cut to size - 1, the rest dropped", "123456789ABCDEF\nnext\n", 10, {"123456789", "next"}},
    {"a line exactly size - 1 long", "123456789\n", 10, {"123456789"}},
    {"size 1 keeps only the terminator", "abc\nd\n", 1, {"", ""}},
};

TEST(TextGetOneLine, ReadsLineByLine) {
    for (const LineCase& c : kLineCases) {
        File fp = OpenText(c.content);
        std::vector<char> buf(static_cast<size_t>(c.size) + 1, '#');  // one guard byte past the size
        for (const std::string& expected : c.lines) {
            ASSERT_EQ(TextGetOneLine(fp.get(), buf.data(), c.size), 1) << c.name;
            EXPECT_STREQ(buf.data(), expected.c_str()) << c.name;
            EXPECT_EQ(buf.back(), '#') << c.name << ": wrote past the size";
        }
        buf[0] = '@';
        EXPECT_EQ(TextGetOneLine(fp.get(), buf.data(), c.size), 0) << c.name;
        EXPECT_EQ(buf[0], '@') << c.name << ": the buffer is untouched at the end of the file";
    }
}

TEST(TextGetOneLine, ZeroSizeReadsTheLineAndStoresNothing) {
    File fp = OpenText("abc\nd\n");
    char guard = '#';
    EXPECT_EQ(TextGetOneLine(fp.get(), &guard, 0), 1);
    EXPECT_EQ(guard, '#');
    char buf[8];
    EXPECT_EQ(TextGetOneLine(fp.get(), buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "d");
}

TEST(TextGetOneLine, GrowableTextKeepsUpTo9999Characters) {
    std::string longLine(12000, 'a');
    longLine[9998] = 'b';
    longLine[9999] = 'c';
    File fp = OpenText("first\r\n" + longLine + "\nlast");
    std::string line = "old";
    EXPECT_EQ(TextGetOneLine(fp.get(), line), 1);
    EXPECT_EQ(line, "first");
    EXPECT_EQ(TextGetOneLine(fp.get(), line), 1);
    EXPECT_EQ(line.size(), 9999u);
    EXPECT_EQ(line.back(), 'b');
    EXPECT_EQ(TextGetOneLine(fp.get(), line), 1);
    EXPECT_EQ(line, "last");
    EXPECT_EQ(TextGetOneLine(fp.get(), line), 0);
    EXPECT_EQ(line, "");
}

}  // namespace
