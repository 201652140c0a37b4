// Settings file reading and rewriting, the one-value lookup and the project
// directories with their standard-output lines.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ConfigSettings.h"
#include "HostcfgTestSupport.h"
#include "TotalCfg9.h"

namespace {

using hostcfg_test::EnvVar;
using hostcfg_test::ReadFile;
using hostcfg_test::TempDir;
namespace fs = std::filesystem;

struct ValueCase {
    const char* name;
    std::string file;
    const char* section;
    const char* key;
    const char* expected;  // "DEF" is the default
};

const std::vector<ValueCase> kValueCases = {
    {"byte order mark, then the section", "\xEF\xBB\xBF[Common]\nDirectory=/data/prj\n", "Common", "Directory",
     "/data/prj"},
    {"spaces around '=' belong to the key", "[Common]\nDirectory = /data/prj\n", "Common", "Directory", "DEF"},
    {"trailing spaces and CR dropped, leading spaces kept", "[Common]\r\nDirectory=  /data/my prj  \r\n", "Common",
     "Directory", "  /data/my prj"},
    {"the last line needs no line end", "[Common]\nDirectory=/x", "Common", "Directory", "/x"},
    {"an entry before any header is in the empty-name section", "Directory=/top\n[Common]\n", "", "Directory",
     "/top"},
    {"... and not in Common", "Directory=/top\n[Common]\n", "Common", "Directory", "DEF"},
    {"the first entry wins", "[Common]\nDirectory=/first\nDirectory=/second\n", "Common", "Directory", "/first"},
    {"comments are skipped", "[Common]\n;Directory=/a\n#Directory=/b\n\n   \nDirectory=/c\n", "Common",
     "Directory", "/c"},
    {"keys are compared with their case", "[Common]\ndirectory=/lower\n", "Common", "Directory", "DEF"},
    {"section names are compared with their case", "[common]\nDirectory=/lower\n", "Common", "Directory", "DEF"},
    {"spaces inside the brackets are part of the name", "[ Common ]\nDirectory=/sp\n", " Common ", "Directory",
     "/sp"},
    {"a header with trailing spaces", "[Common]   \nDirectory=/ok\n", "Common", "Directory", "/ok"},
    {"an entry of another section does not match", "[Other]\nDirectory=/other\n[Common]\nKey=1\n", "Common",
     "Directory", "DEF"},
    {"a line without '=' is ignored", "[Common]\nDirectory\nDirectory=/after\n", "Common", "Directory", "/after"},
    {"the value runs to the end of the line", "[Common]\nDirectory=a=b;c#d\n", "Common", "Directory", "a=b;c#d"},
    {"an empty value is a value", "[Common]\nDirectory=\n", "Common", "Directory", ""},
    {"a byte order mark elsewhere is text", "[Common]\n\xEF\xBB\xBF" "Directory=/bom\n", "Common", "Directory",
     "DEF"},
};

TEST(SettingsValue, ReadsTheFirstMatchingEntry) {
    TempDir dir;
    for (const ValueCase& c : kValueCases) {
        ConfigSettings settings(dir.Write("s.ini", c.file).string());
        EXPECT_EQ(settings.value(c.section, c.key, "DEF"), c.expected) << c.name;
    }
}

TEST(SettingsValue, MissingFileGivesTheDefault) {
    TempDir dir;
    ConfigSettings settings((dir.path() / "none.ini").string());
    settings.bToLocalCodePage = true;
    EXPECT_EQ(settings.value("Common", "Directory", "fallback"), "fallback");
}

struct SetValueCase {
    const char* name;
    std::string before;  // empty: no file
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

const std::vector<SetValueCase> kSetValueCases = {
    {"new key into a section followed by another", "[A]\nx=1\n[B]\ny=2\n", "A", "k", "v",
     "[A]\nx=1\nk=v\n[B]\ny=2\n"},
    {"new key into the last section", "[A]\nx=1\n[B]\ny=2", "B", "k", "v", "[A]\nx=1\n[B]\ny=2\nk=v\n"},
    {"new section after an empty line", "[A]\nx=1\n", "C", "k", "v", "[A]\nx=1\n\n[C]\nk=v\n"},
    {"no file", "", "Common", "Directory", "/d", "\n[Common]\nDirectory=/d\n"},
    {"every entry of the key in the section is replaced, others kept",
     "[A]\nk=1\n;k=c\nk = 2\n[B]\nk=3\n[A]\nk=4\n", "A", "k", "new",
     "[A]\nk=new\n;k=c\nk = 2\n[B]\nk=3\n[A]\nk=new\n"},
    {"carriage returns stay on copied lines; own lines get line feeds only", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n", "A",
     "x", "9", "[A]\r\nx=9\n[B]\r\ny=2\r\n"},
    {"carriage returns and an inserted line", "[A]\r\nx=1\r\n[B]\r\n", "A", "k", "v",
     "[A]\r\nx=1\r\nk=v\n[B]\r\n"},
    {"the byte order mark is dropped", "\xEF\xBB\xBF[A]\nx=1\n", "A", "x", "2", "[A]\nx=2\n"},
    {"the empty-name section ends at the first header", "top=1\n[A]\nx=1\n", "", "k", "v",
     "top=1\nk=v\n[A]\nx=1\n"},
    {"the empty-name section of a file without headers", "top=1\n", "", "k", "v", "top=1\nk=v\n"},
    {"a value with spaces and '=' is written as given", "[A]\n", "A", "k", " a=b ", "[A]\nk= a=b \n"},
};

TEST(SettingsSetValue, RewritesTheFile) {
    for (const SetValueCase& c : kSetValueCases) {
        TempDir dir;
        fs::path file = dir.path() / "s.ini";
        if (!c.before.empty()) dir.Write("s.ini", c.before);
        ConfigSettings settings(file.string());
        settings.setValue(c.section, c.key, c.value);
        EXPECT_EQ(ReadFile(file), c.after) << c.name;
    }
}

TEST(SettingsSetValue, WrittenValueReadsBack) {
    TempDir dir;
    ConfigSettings settings((dir.path() / "s.ini").string());
    settings.setValue("Common", "Directory", "/one");
    settings.setValue("Common", "Other", "x");
    settings.setValue("Common", "Directory", "/two");
    EXPECT_EQ(settings.value("Common", "Directory", "DEF"), "/two");
    EXPECT_EQ(settings.value("Common", "Other", "DEF"), "x");
}

TEST(SettingsSetValue, MissingDirectoryWritesNothing) {
    TempDir dir;
    fs::path file = dir.path() / "no" / "such" / "s.ini";
    ConfigSettings settings(file.string());
    settings.setValue("Common", "Directory", "/d");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

// A temporary HOME holding the host product's settings folder.
class VantorixHome : public ::testing::Test {
protected:
    void WriteSettings(const std::string& application, std::string_view content) {
        home_.Write(".config/Vantorix/" + application + ".ini", content);
    }
    std::string Settings(const std::string& application) const {
        return (home_.path() / ".config/Vantorix" / (application + ".ini")).string();
    }

    TempDir home_;
    EnvVar homeVar_ {"HOME", home_.path().string()};
    EnvVar langVar_ {"LC_ALL", "C"};
};

TEST_F(VantorixHome, SetAppNamePlacesTheFileUnderHome) {
    ConfigSettings settings;
    testing::internal::CaptureStdout();
    settings.SetAppName("Vantorix", "Work Project");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(settings.sPath, Settings("Work Project"));
    EXPECT_EQ(out, "configPath=" + Settings("Work Project") + "\n");
}

TEST_F(VantorixHome, WithoutHomeTheFileIsUnderTheCurrentDirectory) {
    EnvVar noHome("HOME", std::nullopt);
    ConfigSettings settings;
    testing::internal::CaptureStdout();
    settings.SetAppName("Vantorix", "Project");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(settings.sPath, "./.config/Vantorix/Project.ini");
}

TEST_F(VantorixHome, ProjectDirectoryWithoutFileIsEmptyAndPrintsBothLines) {
    char dir[VANTORIX_DIR_SIZE];
    std::memset(dir, 'x', sizeof dir);
    testing::internal::CaptureStdout();
    EXPECT_EQ(VantorixIniGetProjectDirectory(dir), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(dir, "");
    EXPECT_EQ(out, "configPath=" + Settings("Work Project") + "\nProject Directory(dll)=\n");
}

TEST_F(VantorixHome, ProjectDirectoryFromCommon) {
    WriteSettings("Work Project", "\xEF\xBB\xBF[Other]\nDirectory=/wrong\n[Common]\r\nDirectory=/data/prj\r\n");
    testing::internal::CaptureStdout();
    VantorixIniGetProjectDirectory(sDirWork);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(sDirWork, "/data/prj");
    EXPECT_EQ(out, "configPath=" + Settings("Work Project") + "\nProject Directory(dll)=/data/prj\n");
}

TEST_F(VantorixHome, ProjectDataDirectoryFromTheProjectSection) {
    WriteSettings("Project", "[Common]\nDirData=/common\n[Plant 7]\nDirData=/data/plant7\n");
    char dir[VANTORIX_DIR_SIZE];
    testing::internal::CaptureStdout();
    EXPECT_EQ(VantorixIniGetProjectDataDirectory("Plant 7", dir), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(dir, "/data/plant7");
    EXPECT_EQ(out, "configPath=" + Settings("Project") + "\n");
}

TEST_F(VantorixHome, LookupSectionDefaultAndBound) {
    WriteSettings("App", "[Common]\nKey=common value\n[S]\nKey=0123456789\n");
    struct Case {
        const char* name;
        const char* section;
        const char* key;
        int size;
        const char* expected;
    };
    const Case cases[] = {
        {"null section means Common", nullptr, "Key", 64, "common value"},
        {"empty section means Common", "", "Key", 64, "common value"},
        {"a named section", "S", "Key", 64, "0123456789"},
        {"at most size - 1 characters", "S", "Key", 5, "0123"},
        {"size 1 leaves only the terminator", "S", "Key", 1, ""},
        {"the default when the key is missing", "S", "Missing", 64, "dflt"},
        {"the default is bounded too", "S", "Missing", 3, "df"},
    };
    for (const Case& c : cases) {
        char out[65];  // one guard byte past the largest size
        std::memset(out, 'x', sizeof out);
        testing::internal::CaptureStdout();
        LoadRegVantorixConfig("App", c.section, c.key, "dflt", out, c.size);
        testing::internal::GetCapturedStdout();
        EXPECT_STREQ(out, c.expected) << c.name;
        EXPECT_EQ(out[c.size], 'x') << c.name << ": wrote past the buffer size";
    }
}

TEST_F(VantorixHome, LookupWithZeroSizeWritesNothing) {
    WriteSettings("App", "[Common]\nKey=v\n");
    char out[4] = {'x', 'x', 'x', 'x'};
    testing::internal::CaptureStdout();
    LoadRegVantorixConfig("App", "", "Key", "", out, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(out, 4), "xxxx");
}

}  // namespace
