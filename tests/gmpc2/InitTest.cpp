// Port initialisation: the work project directory from the host product's
// settings, the two standard-output lines, and the process locale left as it
// was even when the user's locale writes numbers with a decimal comma.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <unistd.h>

#include "GmpcTestSupport.h"
#include "NeedLocale.h"
#include "TotalCfg9.h"

namespace gmpc2_test {
namespace {

namespace fs = std::filesystem;

// An environment variable set for the life of the object.
class EnvVar {
public:
    EnvVar(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvVar() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class Init : public GmpcTest {
protected:
    Init() : home_(fs::temp_directory_path() / ("gmpc2-init-" + std::to_string(getpid()))), env_("HOME", home_) {
        fs::create_directories(home_ / ".config" / "Vantorix");
    }
    ~Init() override { fs::remove_all(home_); }

    void WriteWorkProject(const std::string& text) {
        std::ofstream(home_ / ".config" / "Vantorix" / "Work Project.ini", std::ios::binary) << text;
    }
    std::string ConfigPath() const { return (home_ / ".config" / "Vantorix" / "Work Project.ini").string(); }

    fs::path home_;
    EnvVar env_;
};

TEST_F(Init, ReadsProjectDirectoryAndWritesBothLines) {
    WriteWorkProject("\xEF\xBB\xBF[Common]\r\nDirectory=/data/prj\r\n");
    testing::internal::CaptureStdout();
    MakePort();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "configPath=" + ConfigPath() + "\nProject Directory(dll)=/data/prj\n");
    EXPECT_STREQ(sDirWork, "/data/prj");
}

TEST_F(Init, NoSettingsFileGivesEmptyDirectory) {
    testing::internal::CaptureStdout();
    MakePort();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "configPath=" + ConfigPath() + "\nProject Directory(dll)=\n");
    EXPECT_STREQ(sDirWork, "");
}

TEST_F(Init, CommaLocaleOfTheUserLeavesTheProcessLocale) {
    VX_REQUIRE_LOCALE("de_DE.UTF-8");
    EnvVar lang("LC_ALL", "de_DE.UTF-8");
    std::string before = std::setlocale(LC_ALL, nullptr);
    WriteWorkProject("[Common]\nDirectory=/data/m\xC3\xBCller\n");
    Method text {.kind = "GIPAM", .address = 5, .size = 1, .valueType = 3};  // the STRING buffer
    testing::internal::CaptureStdout();
    void* port = MakePort(text);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(sDirWork, "/data/m\xC3\xBCller");
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
    EXPECT_STREQ(std::localeconv()->decimal_point, ".");
    // A value stored as text by this or any other plug-in keeps its decimal point.
    Bytes body {0x15};
    for (uint8_t b : FloatBytes(1.5f)) body.push_back(b);
    EXPECT_EQ(ReadWithReply(port, Frame(5, body)), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().str, (std::map<int, std::string> {{100, "1.500000"}}));
}

TEST_F(Init, PortUsedBeforeInitialisationRefusesEveryCall) {
    void* port = host.CreatePort({{"no", "3"}, {"nScanMethodHap", "1"}, {"scanMethod", "0,0,x,5,0,GIMAC3,1,0,0,1,0,0,0"}},
                                 false);
    unsigned char state = 0;
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_ERROR);
    EXPECT_EQ(host.WriteBit(port, 5, 3, 1, "GIMAC3"), VX_RESULT_ERROR);
    EXPECT_EQ(host.WriteWord(port, 5, 1, 1.0, "GIMAC3"), VX_RESULT_ERROR);
    EXPECT_EQ(host.ErrorText(port), "GMPC II port is not initialized.");
    EXPECT_TRUE(host.Sent().empty());
}

}  // namespace
}  // namespace gmpc2_test
