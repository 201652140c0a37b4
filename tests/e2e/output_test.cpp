// vxhost when its standard output cannot be written: a full disk (a small
// tmpfs, /dev/full) or a reader that went away (a pipe it closed).  The error
// is said once, the run ends with status 3, and no part of a record is left.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host_fixture.h"

namespace vxhost::e2e {
namespace {

using namespace std::chrono_literals;

class OutputErrors : public HostFixture {
protected:
    OutputErrors() : HostFixture("vxhost-output", "vxtest_a", 60s) {}
    void SetUp() override {
        HostFixture::SetUp();
        if (HasFatalFailure()) return;
        std::string pty = startDevice({"test", "--pty"});
        ASSERT_FALSE(pty.empty());
        conf_ = configFile(portSection("dev", pty, 1, 2, 1, "0") + "scanMethod = 0,0,Regs,1,0,Q,0,0,0,8,0,0,0\n");
    }
    // A bash script with vxhost as $0 and the configuration as $1, then `more`.
    Finished script(const std::string& text, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args {"-c", text, host_, conf_};
        args.insert(args.end(), more.begin(), more.end());
        return run("/bin/bash", args, 60s);
    }
    std::string conf_;
};

std::string failure(const std::string& error) {
    return "vxhost: cannot write to standard output: " + error + "; the run ends\n";
}

TEST_F(OutputErrors, AFailedWriteIsSaidOnceAndEndsTheRunWithStatus3) {
    struct Case {
        std::string script;
        std::string error;
    };
    const Case cases[] = {
        {R"(exec "$0" poll "$1" --json --interval 0 > /dev/full)", "No space left on device"},
        {R"(exec "$0" poll "$1" --interval 0 > /dev/full)", "No space left on device"},
        {R"(set -o pipefail; "$0" poll "$1" --json --interval 0 | head -n 1 > /dev/null)", "Broken pipe"},
        {R"(exec "$0" write-word "$1" --station 1 --address 5 --value 77 > /dev/full)", "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Finished f = script(c.script);
        EXPECT_EQ(f.exitCode, 3) << f.err;
        EXPECT_EQ(occurrences(f.err, failure(c.error)), 1) << f.err;
    }
}

// The disk fills while records are written, to a file made anew (>) or
// appended to (>>): the file holds whole records only, the last one too.
TEST_F(OutputErrors, AFullDiskLeavesNoPartOfARecord) {
    std::filesystem::create_directories(dir_ / "disk");
    // A file system of the runs' own, in a mount namespace of its own (a user
    // namespace too when not run as root), with room for some 40 records
    // left; each run's file is copied out, and its status printed.
    std::string unshare = ::geteuid() == 0 ? "unshare -m" : "unshare -rm";
    const std::string text = unshare + R"( bash -c '
        mount -t tmpfs -o size=64k vxtest "$2" || exit 100
        for way in new append; do
            head -c 50000 /dev/zero > "$2/fill"
            if [ $way = new ]; then "$0" poll "$1" --json --interval 0 > "$2/out"
            else "$0" poll "$1" --json --interval 0 >> "$2/out"; fi
            echo "status $?" >&2
            cp "$2/out" "$3.$way"
            rm "$2/out" "$2/fill"
        done' "$0" "$1" "$2" "$3")";
    Finished f = script(text, {(dir_ / "disk").string(), (dir_ / "out").string()});
    ASSERT_EQ(f.exitCode, 0) << "cannot mount a tmpfs: " << f.err;
    EXPECT_EQ(occurrences(f.err, "status 3\n"), 2) << f.err;
    EXPECT_EQ(occurrences(f.err, failure("No space left on device")), 2) << f.err;
    for (std::string way : {"new", "append"}) {
        SCOPED_TRACE(way);
        std::ifstream in(dir_ / ("out." + way));
        std::stringstream whole;
        whole << in.rdbuf();
        std::string out = whole.str();
        ASSERT_GT(out.size(), 1000u) << "records were written before the disk was full";
        EXPECT_EQ(out.back(), '\n') << out.substr(out.size() - std::min<std::size_t>(out.size(), 200));
        std::istringstream lines(out);
        int records = 0;
        for (std::string line; std::getline(lines, line); ++records) {
            auto record = nlohmann::json::parse(line, nullptr, false);
            EXPECT_TRUE(record.is_object() && record.contains("values")) << "record " << records << ": " << line;
        }
        EXPECT_GT(records, 3);
    }
}

}  // namespace
}  // namespace vxhost::e2e
