// Finding files by paths written for a case-blind file system with backslashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FindFileIgnoreCase.h"
#include "HostcfgTestSupport.h"

namespace {

using hostcfg_test::TempDir;
using hostcfg_test::WorkingDir;
namespace fs = std::filesystem;

// The lambda takes an unsigned char because toupper is undefined for negative values, which a
// plain char may hold for bytes above 7F.
std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// T/data/scan/comm001.ini, T/Twin/a.txt beside T/twin/a.txt, T/LINK -> data/scan.
class FileTree : public ::testing::Test {
protected:
    // Twin and twin differ only in case, so the tree needs a file system that tells them apart.
    // The link's target is relative and is resolved from the directory holding the link, not from
    // the current one.
    void SetUp() override {
        tree_.Write("data/scan/comm001.ini", "1,2,3,4,5\n");
        tree_.Write("Twin/a.txt", "upper");
        tree_.Write("twin/a.txt", "lower");
        fs::create_directory_symlink("data/scan", tree_.path() / "LINK");
    }
    // An absolute path inside the tree; the rest has to bring its own leading slash.
    std::string T(const std::string& rest = "") const { return tree_.path().string() + rest; }

    TempDir tree_;
};

TEST_F(FileTree, LookupTakesTheNamesFoundOnDisk) {
    struct Case {
        const char* name;
        std::string path;
        std::string expected;
    };
    // Matching goes component by component until one is not found; from there on the rest is
    // handled as text. In "/DATA/Missing/./X/../Comm.INI" only DATA is corrected, "." and "X/.."
    // are folded away, and Comm.INI keeps its case. That is also why the upper-case path after
    // "/.." stays upper-case although the directory exists: the search has already stopped at
    // "..".
    const Case cases[] = {
        {"every component found", T("/DATA/Scan/COMM001.INI"), T("/data/scan/comm001.ini")},
        {"exact names", T("/data/scan/comm001.ini"), T("/data/scan/comm001.ini")},
        {"empty components and '.' dropped", T("//Data///./scan/comm001.ini/"), T("/data/scan/comm001.ini")},
        {"'..' from a found directory goes to its parent", T("/data/SCAN/../Scan/comm001.ini"),
         T("/data/scan/comm001.ini")},
        {"a link is resolved in the canonical result", T("/link/COMM001.ini"), T("/data/scan/comm001.ini")},
        {"a directory", T("/DATA"), T("/data")},
        {"missing middle: the rest appended as given, normalised", T("/DATA/Missing/./X/../Comm.INI"),
         T("/data/Missing/Comm.INI")},
        {"a missing last component keeps its case", T("/data/scan/COMM002.INI"), T("/data/scan/COMM002.INI")},
        {"below a file nothing matches", T("/data/scan/comm001.ini/Sub/../X"), T("/data/scan/comm001.ini/X")},
        {"'..' at the root is part of the unmatched rest", "/.." + Upper(T("/data")), Upper(T("/data"))},
        {"the root alone", "/", "/"},
        {"empty path", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindFileIgnoreCase(c.path), c.expected) << c.name << ": " << c.path;
    }
}

// A relative path comes back absolute, even when its last component is missing, as with
// "../data/nothing".
TEST_F(FileTree, RelativePathsStartAtTheCurrentDirectory) {
    WorkingDir cwd(tree_.path() / "data");
    EXPECT_EQ(FindFileIgnoreCase("SCAN/Comm001.ini"), T("/data/scan/comm001.ini"));
    EXPECT_EQ(FindFileIgnoreCase("."), T("/data"));
    EXPECT_EQ(FindFileIgnoreCase("../data/nothing"), T("/data/nothing"));
}

TEST_F(FileTree, InPlaceTurnsBackslashesAndFindsTheFile) {
    WorkingDir cwd(tree_.path());
    // Far more room than the text needs, as the result is the absolute path and is longer than
    // what was given.
    char path[520] = "data\\SCAN\\Comm001.INI";
    FindFileIgnoreCase(path);
    EXPECT_STREQ(path, T("/data/scan/comm001.ini").c_str());

    char absolute[520];
    // A path put together from a directory with forward slashes, backslashes and a padded number:
    // 1 becomes "comm001.ini".
    std::snprintf(absolute, sizeof absolute, "%s\\SCAN\\comm%03d.ini", T("/Data").c_str(), 1);
    FindFileIgnoreCase(absolute);
    EXPECT_STREQ(absolute, T("/data/scan/comm001.ini").c_str());
}

// Once its backslashes are turned, a path that exists is left as written: it stays relative and
// keeps its "./" and trailing slash, unlike the result of the string form.
TEST_F(FileTree, InPlaceKeepsAPathThatExists) {
    WorkingDir cwd(tree_.path());
    char path[520] = "Twin\\a.txt";
    FindFileIgnoreCase(path);
    EXPECT_STREQ(path, "Twin/a.txt");
    char dir[520] = "./data\\";
    FindFileIgnoreCase(dir);
    EXPECT_STREQ(dir, "./data/");
}

TEST_F(FileTree, InPlaceResultThatDoesNotFitLeavesThePath) {
    WorkingDir cwd(tree_.path());
    // The text is 21 characters, so the buffer below has 29 bytes. The path found adds 22
    // characters to the tree's own path and a terminator, so it does not fit once the tree's path
    // has 7 characters or more.
    const char* given = "data\\SCAN\\Comm001.INI";
    // Room for the given path but not for the absolute one found.
    std::vector<char> path(std::strlen(given) + 8, '\0');
    std::strcpy(path.data(), given);
    path.push_back('#');  // guard byte just past the room given
    // The size leaves out the guard byte. The pointer is taken afresh because push_back may have
    // moved the buffer.
    FindFileIgnoreCase(path.data(), path.size() - 1);
    // The backslashes are turned even though the path found is not written, so the caller's text
    // does change.
    EXPECT_STREQ(path.data(), "data/SCAN/Comm001.INI");
    EXPECT_EQ(path.back(), '#');

    // With exactly the room it needs it is written.
    std::string found = T("/data/scan/comm001.ini");
    // One more than the length, for the terminator: the smallest buffer that must be accepted.
    std::vector<char> exact(found.size() + 1, '\0');
    std::strcpy(exact.data(), given);
    FindFileIgnoreCase(exact.data(), exact.size());
    EXPECT_STREQ(exact.data(), found.c_str());
}

// Slashes are turned one for one, so a doubled backslash becomes two slashes and the length stays
// the same. A null pointer is accepted and does nothing. toLower changes letters only and leaves
// backslashes alone.
TEST(PathText, BackslashesAndLowerCase) {
    char text[] = "A\\b\\\\C/d";
    replaceBackslashesWithForwardSlashes(text);
    EXPECT_STREQ(text, "A/b//C/d");
    replaceBackslashesWithForwardSlashes(nullptr);
    EXPECT_EQ(toLower("Comm001.INI \\ X-Y"), "comm001.ini \\ x-y");
}

}  // namespace
