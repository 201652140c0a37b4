// A port's plug-in by path or by name, in the configuration's folder and the
// build's and the installed plug-in folders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "config.h"
#include "demo.h"
#include "plugin_lookup.h"

namespace vxhost {
namespace {

namespace fs = std::filesystem;

// Checks the candidate lists alone: the folders named here need not exist, because the expected
// lists hold every place to look, in order, found or not.
TEST(HostPluginCandidates, PathsAndNamesAreLookedForInOrder) {
    const std::vector<fs::path> dirs {"/b/plugins", "/i/lib/vantorix/drivers"};
    struct Row {
        const char* written;
        const char* configDir;
        std::vector<fs::path> expected;
    };
    // An absolute path is its own only candidate. Anything else is tried as written in the
    // configuration's folder and then in each plug-in folder. A bare name gets a second round with
    // its derived file name, in the plug-in folders only: "satec" ends with
    // /b/plugins/satec_driver.so, never /c/satec_driver.so. An empty configuration folder adds no
    // candidate, and "satec_driver" does not become "satec_driver_driver.so".
    const Row rows[] {
        {"/opt/x/satec_driver.so", "/c", {"/opt/x/satec_driver.so"}},
        {"satec_driver.so", "/c", {"/c/satec_driver.so", "/b/plugins/satec_driver.so", "/i/lib/vantorix/drivers/satec_driver.so"}},
        {"sub/satec", "/c", {"/c/sub/satec", "/b/plugins/sub/satec", "/i/lib/vantorix/drivers/sub/satec"}},
        {"satec", "/c",
         {"/c/satec", "/b/plugins/satec", "/i/lib/vantorix/drivers/satec", "/b/plugins/satec_driver.so",
          "/i/lib/vantorix/drivers/satec_driver.so"}},
        {"satec_driver", "",
         {"/b/plugins/satec_driver", "/i/lib/vantorix/drivers/satec_driver", "/b/plugins/satec_driver.so",
          "/i/lib/vantorix/drivers/satec_driver.so"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.written);
        EXPECT_EQ(pluginCandidates(row.written, row.configDir, dirs), row.expected);
    }
    // An empty result means that no file name can be derived, so the second round is left out for
    // dots, paths and names that already have an extension.
    for (const char* notAName : {"", ".", "..", "a/b", "x.so"}) EXPECT_EQ(pluginFileOfName(notAName), "") << notAName;
}

class HostInstalledPlugins : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's
        // folders.
        root_ = fs::temp_directory_path() / ("vxhost-installed-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "plugins");
        fs::create_directories(root_ / "lib/vantorix/drivers");
        // One byte of text is enough, because the lookup goes by the file's presence and never
        // loads it.
        std::ofstream(root_ / "lib/vantorix/drivers/satec_driver.so") << "x";
        dirs_ = {root_ / "plugins", root_ / "lib/vantorix/drivers"};
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
    std::vector<fs::path> dirs_;
};

TEST_F(HostInstalledPlugins, APluginByNameIsFoundInTheInstalledFolder) {
    HostConfig c = parseConfig("[port A]\nplugin = satec\nline = /dev/null 9600 8N1\nno = 1\n"
                               "[port B]\nplugin = satec_driver.so\nline = /dev/ttyS9 9600 8N1\nno = 2\n",
                               "ports.conf");
    resolvePlugins(c, dirs_);
    EXPECT_EQ(c.ports[0].pluginPath, root_ / "lib/vantorix/drivers/satec_driver.so");
    EXPECT_EQ(c.ports[1].pluginPath, root_ / "lib/vantorix/drivers/satec_driver.so");

    // The build's folder comes first.
    std::ofstream(root_ / "plugins/satec_driver.so") << "y";
    // Resolving the same configuration again starts from the plug-in as written, not from the path
    // found before, so the new file in the earlier folder wins.
    resolvePlugins(c, dirs_);
    EXPECT_EQ(c.ports[0].pluginPath, root_ / "plugins/satec_driver.so");
}

TEST_F(HostInstalledPlugins, ADemoIsOfferedOnlyWhenItsPluginsAreHere) {
    const char* port = "[port A]\nplugin = %s\nline = /dev/null 9600 8N1\nsimulator = satec\nno = 1\n";
    // Puts the plug-in into the port's text and leaves the rest alone, simulator included, so the
    // answers below differ by the plug-in only.
    auto demo = [&](const char* plugin) {
        char text[200];
        std::snprintf(text, sizeof text, port, plugin);
        return DemoSetup {"satec", "satec-demo.conf", text};
    };
    EXPECT_TRUE(demoPluginsPresent(demo("satec_driver.so"), dirs_));
    EXPECT_TRUE(demoPluginsPresent(demo("satec"), dirs_));
    EXPECT_FALSE(demoPluginsPresent(demo("vxtest_a_driver.so"), dirs_));
}

}  // namespace
}  // namespace vxhost
