// Loading plug-ins: the checks and their messages.
#include <gtest/gtest.h>

#include "loader.h"

namespace vxhost {
namespace {

// Turns the outcome of a load into one string: the message of a LoadError, or "loaded" when
// nothing was thrown, so a missing refusal fails the comparison with a readable text. Another
// exception type passes through and fails the test.
std::string loadError(const std::string& path) {
    try {
        Plugin::load(path);
    } catch (const LoadError& e) {
        return e.what();
    }
    return "loaded";
}

TEST(HostLoader, LoadsAPluginAndReadsItsTitle) {
    auto p = Plugin::load(VXHOST_TEST_PLUGIN_A);
    EXPECT_EQ(p->title(), "Test Driver A");
    EXPECT_NE(p->api().ProtocolRead, nullptr);
    EXPECT_NE(p->api().ProtocolSetProcPublic, nullptr);
}

TEST(HostLoader, RefusalsNameTheFileAndTheFault) {
    EXPECT_EQ(loadError("/nonexistent/x.so"), "plug-in /nonexistent/x.so: no such file");
    EXPECT_EQ(loadError(VXHOST_FAKE_MISSING), std::string("plug-in ") + VXHOST_FAKE_MISSING + ": missing export ProtocolGetErrMsg2");
    EXPECT_EQ(loadError(VXHOST_FAKE_VERSION),
              std::string("plug-in ") + VXHOST_FAKE_VERSION + ": interface version 8.0, this host needs 9.0");
    // This source file exists but is no shared library, so it gets past the "no such file" check.
    // Only the start is compared, since the rest of the text comes from the system's loader.
    std::string notElf = loadError(__FILE__);
    EXPECT_EQ(notElf.rfind(std::string("plug-in ") + __FILE__ + ": cannot load: ", 0), 0u) << notElf;
}

}  // namespace
}  // namespace vxhost
