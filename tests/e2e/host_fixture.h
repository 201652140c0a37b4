// What every end-to-end fixture sets up the same way: vxhost as VXHOST names
// it, the build's bin folder beside it (vxsim, vxmodbus-slave), a driver's
// plug-in in <bin>/../plugins, a folder of the test's own, the devices it
// starts on pseudo-terminals, and vxhost run with the fixture's time-out.
//
// A parameterised fixture derives from it and ::testing::WithParamInterface<P>.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ScanMethod.h"
#include "process.h"

namespace vxhost::e2e {

// The "scanMethod = ..." lines of a port section, the methods in index order,
// each the tests' one 13-field record (ScanMethod.h).
inline std::string scanMethodLines(const std::vector<vxtest::ScanMethod>& methods) {
    std::string text;
    for (std::size_t i = 0; i < methods.size(); ++i)
        text += "scanMethod = " + vxtest::ScanMethodRecord(i, methods[i]) + "\n";
    return text;
}

class HostFixture : public ::testing::Test {
protected:
    // The test's folder is <tmp>/<tag>-<pid>-<test name>; `driver` ("" for
    // none) names the plug-in <driver>_driver.so that must be there; vxhost()
    // ends a run after `timeout`.
    HostFixture(std::string tag, std::string driver, std::chrono::milliseconds timeout)
        : tag_(std::move(tag)), driver_(std::move(driver)), timeout_(timeout) {}

    void SetUp() override {
        host_ = fromEnvironment("VXHOST");
        ASSERT_FALSE(host_.empty()) << "VXHOST must name the vxhost executable";
        bin_ = std::filesystem::path(host_).parent_path();
        if (!driver_.empty()) {
            plugin_ = pluginPath(driver_);
            ASSERT_TRUE(std::filesystem::exists(plugin_)) << plugin_;
        }
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ = std::filesystem::temp_directory_path() / (tag_ + "-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        stopDevices();
        std::filesystem::remove_all(dir_);
    }

    // <bin>/../plugins/<driver>_driver.so, as vxhost itself finds it.
    std::string pluginPath(const std::string& driver) const {
        return (bin_ / ".." / "plugins" / (driver + "_driver.so")).lexically_normal().string();
    }

    // Starts a device program of the bin folder whose first line is "PTY <path>";
    // the path ("" after a failure when it named none).  The device runs until
    // the test ends.
    std::string startDevice(const std::vector<std::string>& args, const std::string& program = "vxsim") {
        devices_.push_back(std::make_unique<Background>((bin_ / program).string(), args));
        const std::string& first = devices_.back()->firstLine();
        bool pty = first.rfind("PTY /dev/", 0) == 0;
        EXPECT_TRUE(pty) << program << ": " << first;
        return pty ? first.substr(4) : "";
    }
    // Ends every device started so far.
    void stopDevices() { devices_.clear(); }

    // A configuration file of `text` in the test's folder: ports1.conf, ports2.conf, ...
    std::string configFile(const std::string& text) {
        auto path = dir_ / ("ports" + std::to_string(++configs_) + ".conf");
        std::ofstream(path) << text;
        return path.string();
    }
    // The head of a [port <name>] section: the fixture's plug-in on `pty` at 9600 8N1.
    std::string portSection(const std::string& name, const std::string& pty, int no, int readTimeOut,
                            int writeTimeOut, const std::string& option) const {
        return "[port " + name + "]\nplugin = " + plugin_ + "\nline = " + pty + " 9600 8N1\nno = " +
               std::to_string(no) + "\nMAX_TIME_OUT_READ = " + std::to_string(readTimeOut) +
               "\nMAX_TIME_OUT_WRITE = " + std::to_string(writeTimeOut) + "\nsScanProtocolOption = " + option + "\n";
    }

    Finished vxhost(const std::vector<std::string>& args) { return run(host_, args, timeout_); }
    Finished vxhost(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
        return run(host_, args, timeout);
    }
    // vxhost sent SIGINT after `interruptAfter`, when given.
    Finished vxhostWithInterrupt(const std::vector<std::string>& args,
                                 std::optional<std::chrono::milliseconds> interruptAfter) {
        return run(host_, args, timeout_, interruptAfter);
    }

    std::string host_, plugin_;
    std::filesystem::path bin_, dir_;

private:
    std::string tag_, driver_;
    std::chrono::milliseconds timeout_;
    std::vector<std::unique_ptr<Background>> devices_;
    int configs_ = 0;
};

}  // namespace vxhost::e2e
