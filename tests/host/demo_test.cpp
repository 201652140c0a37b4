// The demos: found from the example files, each port naming its simulator.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "demo.h"
#include "point.h"

namespace vxhost {
namespace {

// Every example file built in is a valid configuration whose ports all name a
// simulator: a new driver's example breaks here, not in front of a user.
TEST(HostDemo, EveryBuiltInExampleNamesASimulatorForEachPort) {
    std::vector<DemoSetup> demos = findDemos("/nonexistent");
    ASSERT_FALSE(demos.empty());
    bool haveTest = false;
    for (const DemoSetup& d : demos) {
        SCOPED_TRACE(d.origin);
        haveTest = haveTest || d.driver == "test";
        HostConfig config = demoConfig(d);
        for (const PortConfig& port : config.ports) EXPECT_FALSE(simulatorArgs(port, {}).empty());
    }
    EXPECT_TRUE(haveTest);
}

// Each driver's example names its point list, with a float on a holding
// register, a point that takes writes and a bool; the built-in copy and the
// file beside the example are the same list, and both pass the checks.
TEST(HostDemo, EachDriverExampleNamesItsPointList) {
    const std::vector<std::string> drivers {"gmpc2", "jc2302", "mag910", "satec"};
    std::vector<std::string> listed;
    for (const DemoSetup& d : findDemos("/nonexistent")) {
        SCOPED_TRACE(d.origin);
        HostConfig builtIn = demoConfig(d);
        HostConfig onDisk = loadConfigFile(std::filesystem::path(VXHOST_EXAMPLES_DIR) / (d.driver + "-demo.conf"));
        ASSERT_EQ(builtIn.ports.size(), onDisk.ports.size());
        for (std::size_t i = 0; i < builtIn.ports.size(); ++i) {
            ASSERT_EQ(builtIn.ports[i].points.size(), onDisk.ports[i].points.size());
            for (std::size_t k = 0; k < builtIn.ports[i].points.size(); ++k)
                EXPECT_EQ(builtIn.ports[i].points[k].name, onDisk.ports[i].points[k].name);
        }
        const PortConfig& first = builtIn.ports.front();
        if (first.pointsFile.empty()) continue;
        listed.push_back(d.driver);
        EXPECT_EQ(first.pointsFile, d.driver + "-points.csv");
        auto any = [&](auto&& test) { return std::any_of(first.points.begin(), first.points.end(), test); };
        EXPECT_TRUE(any([](const PointDef& p) {
            return p.type == PointType::Float32 && p.modbus && p.modbus->table == ModbusTable::HoldingRegister;
        }));
        EXPECT_TRUE(any([](const PointDef& p) { return p.write.has_value(); }));
        EXPECT_TRUE(any([](const PointDef& p) { return p.type == PointType::Bool; }));
        EXPECT_TRUE(any([](const PointDef& p) { return !p.unit.empty(); }));
        for (const PointDef& p : first.points) EXPECT_NE(p.origin.file.find(d.driver + "-points.csv"), std::string::npos);
    }
    EXPECT_EQ(listed, drivers);
}

TEST(HostDemo, ExampleFilesInTheFolderJoinAndReplaceTheBuiltInOnes) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("vxhost-demo-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const char* port = "[port X]\nplugin = p.so\nline = /dev/null 9600 8N1\nsimulator = test --drop 1\nno = 1\n";
    std::ofstream(dir / "test-demo.conf") << port;
    std::ofstream(dir / "extra-demo.conf") << port;
    std::ofstream(dir / "notes.conf") << port;
    std::ofstream(dir / "-demo.conf") << port;
    std::vector<DemoSetup> demos = findDemos(dir);
    fs::remove_all(dir);

    std::vector<std::string> names;
    for (const DemoSetup& d : demos) names.push_back(d.driver);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::count(names.begin(), names.end(), "extra"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "notes"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), ""), 0);
    auto test = std::find_if(demos.begin(), demos.end(), [](const DemoSetup& d) { return d.driver == "test"; });
    ASSERT_NE(test, demos.end());
    EXPECT_EQ(test->origin, (dir / "test-demo.conf").string());
    HostConfig config = demoConfig(*test);
    EXPECT_EQ(simulatorArgs(config.ports[0], {"--seed", "3"}),
              (std::vector<std::string> {"test", "--pty", "--drop", "1", "--seed", "3"}));
}

TEST(HostDemo, EachSimulatorGetsItsOwnSeedAndWatchesTheHost) {
    PortConfig port;
    port.simulator = "satec --form ascii";
    using Args = std::vector<std::string>;
    EXPECT_EQ(demoSimulatorArgs(port, 0, {}, 42),
              (Args {"satec", "--pty", "--form", "ascii", "--seed", "1", "--parent", "42"}));
    EXPECT_EQ(demoSimulatorArgs(port, 1, {"--drop", "0.5", "--seed", "7"}, 42),
              (Args {"satec", "--pty", "--form", "ascii", "--drop", "0.5", "--seed", "8", "--parent", "42"}));
}

TEST(HostDemo, APortWithoutSimulatorIsRefusedAtItsSection) {
    DemoSetup demo {"x", "x-demo.conf", "[port A]\nplugin = p.so\nline = /dev/null 9600 8N1\nno = 1\n"};
    try {
        demoConfig(demo);
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.line(), 1);
        EXPECT_NE(e.reason().find("port 'A' has no 'simulator' key"), std::string::npos) << e.reason();
    }
}

}  // namespace
}  // namespace vxhost
