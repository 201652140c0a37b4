// A port driving the test plug-in over a real pseudo-terminal: the read cycle,
// failures, refused stores, writes, the trace and a line that goes away.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "config.h"
#include "output.h"
#include "poller.h"
#include "pty_peer.h"
#include "session.h"

namespace vxhost {
namespace {

using test::Bytes;
using test::InputQueue;
using test::TestDevice;
using namespace std::chrono_literals;

// A read time-out of 2 s: the plug-in counts whole seconds of the clock, and
// a limit of 1 s could end a poll that starts as a second turns over.
std::string portText(const std::string& name, int no, const std::string& plugin, const std::string& device,
                     const std::string& extra, const std::vector<std::string>& methods) {
    // The extra text is inserted as it stands, so it must consist of whole lines that end in a
    // newline. The methods keep their order, which is the order of the polls in a cycle report.
    std::string t = "[port " + name + "]\nplugin = " + plugin + "\nline = " + device + " 9600 8N1\nno = " +
                    std::to_string(no) + "\nMAX_TIME_OUT_READ = 2\n" + extra;
    for (const std::string& m : methods) t += "scanMethod = " + m + "\n";
    return t;
}

HostConfig configFor(const std::string& text) {
    HostConfig c = parseConfig(text, "test.conf");
    resolvePlugins(c, "/");
    return c;
}

// Collects what a run prints. The streams are declared before the output that is built on them,
// and a test declares its Capture before the Session that writes to it.
struct Capture {
    std::ostringstream out, err;
    Output output;
    explicit Capture(bool trace = false, OutputMode mode = OutputMode::Text) : output(out, err, mode, trace) {}
};

// Keeps the changes of kind Word in the order they were reported and skips other kinds, so an
// empty result can also mean that only other kinds changed.
std::vector<std::uint64_t> words(const PollReport& p) {
    std::vector<std::uint64_t> v;
    for (const ValueChange& c : p.changes)
        if (c.kind == ValueKind::Word) v.push_back(std::get<std::uint64_t>(c.value));
    return v;
}

TEST(HostPort, PollsEveryMethodAndStoresTheValues) {
    TestDevice device;
    Capture run;
    HostConfig c = configFor(portText("A", 1, VXHOST_TEST_PLUGIN_A, device.path(), "",
                                      {"0,0,Meter,1,0,Q,0,0,10,4,0,0,0", "1,2,Meter,1,0,Q,0,0,0,2,0,0,0"}));
    Session s(c, run.output);
    ASSERT_TRUE(s.openLines(true));
    s.start();
    StopSource stop;
    // No callback is needed here: the reports of all polls also come back in the cycle report.
    CycleReport cycle = s.ports()[0]->runCycle(1, stop, nullptr);
    ASSERT_EQ(cycle.polls.size(), 2u);
    EXPECT_EQ(cycle.polls[0].result, 1);
    // The device's register k holds (7k + 3) & 0xFF, so registers 0 to 3 give 3, 10, 17, 24. The
    // 10 in the method record is where the values are stored in the host, not where the device
    // starts reading.
    EXPECT_EQ(words(cycle.polls[0]), (std::vector<std::uint64_t> {3, 10, 17, 24}));
    EXPECT_EQ(cycle.polls[0].changes[0].address, 10);
    ASSERT_EQ(cycle.polls[1].changes.size(), 2u);
    EXPECT_EQ(cycle.polls[1].changes[1].kind, ValueKind::Dword);
    EXPECT_EQ(cycle.polls[1].changes[1].address, 1);
    // The second cycle reads the same values: nothing changed.
    CycleReport again = s.ports()[0]->runCycle(2, stop, nullptr);
    EXPECT_EQ(again.polls[0].result, 1);
    // The poll succeeded and the values were stored again, but a report lists only values that
    // differ from the stored ones.
    EXPECT_TRUE(again.polls[0].changes.empty());
}

TEST(HostPort, ReportsTimeOutsErrorTextsAndRefusedStores) {
    // Only stations 1 and 2 answer, so the method for station 9 runs into its read time-out, while
    // the next method in the same cycle still gets its reply.
    TestDevice device({1, 2});
    Capture run;
    HostConfig c = configFor(portText("A", 1, VXHOST_TEST_PLUGIN_A, device.path(), "nBufSizeWORD = 3\n",
                                      {"0,0,Gone,9,0,Q,0,0,0,2,0,0,0", "1,0,Small,1,0,Q,0,0,0,3,0,0,0"}));
    // The file check refuses a range past the buffer; the buffers still refuse
    // what a plug-in stores outside them.
    c.ports[0].methods[1].record = "1,0,Small,1,0,Q,0,0,0,5,0,0,0";
    Session s(c, run.output);
    ASSERT_TRUE(s.openLines(true));
    s.start();
    StopSource stop;
    CycleReport cycle = s.ports()[0]->runCycle(1, stop, nullptr);
    EXPECT_EQ(cycle.polls[0].result, VX_RESULT_TIMEOUT);
    EXPECT_EQ(cycle.polls[1].result, VX_RESULT_DONE);
    EXPECT_EQ(words(cycle.polls[1]), (std::vector<std::uint64_t> {3, 10, 17}));
    // Of the five values, those for addresses 0 to 2 are stored and those for 3 and 4 are refused.
    // The poll itself still counts as done.
    EXPECT_EQ(cycle.polls[1].refused, 2u);
}

// After each poll the points of its scan method are resolved from the cells
// as stored: good with a finished poll (scaled, a bit), stale after a failed
// one keeping the last value and its time, bad while never polled good; a
// point is written by name in engineering units.
TEST(HostPort, ResolvesThePointsOfTheMethodThatPolled) {
    TestDevice device;
    Capture run;
    HostConfig c = configFor(portText(
        "A", 1, VXHOST_TEST_PLUGIN_A, device.path(),
        "point = name=flow buffer=WORD address=1 type=int16 scale=0.5 offset=1 unit=m3/h "
        "write=\"word station=1 address=0x0010\"\n"
        "point = name=bit0 buffer=WORD address=0 type=bool bit=0\n"
        "point = name=far buffer=WORD address=20\n",
        {"0,0,Meter,1,0,Q,0,0,0,2,0,0,0", "1,0,Gone,9,0,Q,0,0,20,1,0,0,0"}));
    Session s(c, run.output);
    ASSERT_TRUE(s.openLines(true));
    s.start();
    StopSource stop;
    Port& port = *s.ports()[0];
    const PortPoints& points = port.points();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points.list()[0].unit, "m3/h");
    EXPECT_EQ(points.list()[0].typeName, "int16");
    EXPECT_TRUE(points.list()[0].writable);
    EXPECT_FALSE(points.list()[1].writable);
    EXPECT_EQ(points.find("far"), std::optional<std::size_t> {2});
    // Before any poll every point is bad, with no value.
    EXPECT_EQ(points.read(0).quality, PointQuality::Bad);
    EXPECT_FALSE(points.read(0).value);

    CycleReport cycle = port.runCycle(1, stop, nullptr);
    ASSERT_EQ(cycle.polls[0].result, VX_RESULT_DONE);
    ASSERT_EQ(cycle.polls[1].result, VX_RESULT_TIMEOUT);
    // Cells 3 and 10: flow = 10 x 0.5 + 1, bit 0 of 3.
    PointReading flow = points.read(0);
    EXPECT_EQ(flow.quality, PointQuality::Good);
    ASSERT_TRUE(flow.value);
    EXPECT_EQ(*flow.value, PointValue {6.0});
    EXPECT_EQ(flow.goodTime, cycle.polls[0].start);
    EXPECT_TRUE(flow.changed);
    EXPECT_EQ(points.read(1).value, std::optional<PointValue> {true});
    PointReading far = points.read(2);
    EXPECT_EQ(far.quality, PointQuality::Bad);
    EXPECT_EQ(far.reason, "1001 time-out");
    EXPECT_EQ(far.cycle, 1);

    // The device goes quiet: the good points turn stale, keeping value and time.
    device.setStations({});
    port.runCycle(2, stop, nullptr);
    flow = points.read(0);
    EXPECT_EQ(flow.quality, PointQuality::Stale);
    EXPECT_EQ(*flow.value, PointValue {6.0});
    EXPECT_EQ(flow.goodTime, cycle.polls[0].start);
    EXPECT_EQ(flow.reason, "1001 time-out");
    EXPECT_EQ(flow.cycle, 2);

    // A write by name: (value - offset) / scale to the point's cell.
    WriteRequest w = points.writeRequest("flow", 21);
    EXPECT_EQ(w.operation, WriteOperation::Word);
    EXPECT_EQ(w.station, 1);
    EXPECT_EQ(w.address, 0x10u);
    EXPECT_EQ(w.value, 40);
    EXPECT_THROW(points.writeRequest("bit0", 1), WriteRefused);
    EXPECT_THROW(points.writeRequest("nothing", 1), WriteRefused);
}

TEST(HostPort, FetchesTheErrorTextAfter2006) {
    // A device that answers every request as station 5.
    test::PtyPeer peer([](Bytes& pending) {
        Bytes out;
        // A request is three bytes long and may come in pieces, so nothing is answered until all
        // are there. The third byte is the count, which gives the reply the length the plug-in
        // expects; only the station is wrong.
        if (pending.size() >= 3) {
            out.push_back(5);
            out.insert(out.end(), pending[2], 0);
            pending.clear();
        }
        return out;
    });
    Capture run;
    HostConfig c = configFor(portText("A", 1, VXHOST_TEST_PLUGIN_A, peer.slavePath(), "", {"0,0,M,6,0,Q,0,0,0,2,0,0,0"}));
    Session s(c, run.output);
    ASSERT_TRUE(s.openLines(true));
    s.start();
    StopSource stop;
    PollReport p = s.ports()[0]->poll(0, 1, stop);
    EXPECT_EQ(p.result, VX_RESULT_ERROR);
    EXPECT_EQ(p.error, "Station 5 answered, want 6.");
}

TEST(HostPort, WritesReachTheDeviceAndReadBack) {
    TestDevice device;
    Capture run(true);
    HostConfig c = configFor(portText("A", 1, VXHOST_TEST_PLUGIN_A, device.path(), "", {"0,0,M,1,0,Q,0,0,0,6,0,0,0"}));
    Session s(c, run.output);
    ASSERT_TRUE(s.openLines(true));
    s.start();
    Port& port = *s.ports()[0];
    WriteRequest request;
    request.operation = WriteOperation::Word;
    request.station = 1;
    request.address = 5;
    request.value = 77.9;
    WriteReport w = port.write(request);
    EXPECT_EQ(w.result, 1);
    auto until = std::chrono::steady_clock::now() + 1s;
    while (device.reg(5) != 77 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(device.reg(5), 77);
    StopSource stop;
    PollReport p = port.poll(0, 1, stop);
    EXPECT_EQ(words(p).at(5), 77u);
    // The trace shows each frame on its own line: the write, the request, the reply.
    std::string trace = run.err.str();
    EXPECT_NE(trace.find(" A TX 57 01 05 4D\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" A TX 51 01 06\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" A RX 01 03 0A 11 18 1F 4D\n"), std::string::npos) << trace;
}

TEST(HostPort, InputWaitingBeforeARequestIsDiscarded) {
    TestDevice device;
    Capture run(true);
    HostConfig c = configFor(portText("A", 1, VXHOST_TEST_PLUGIN_A, device.path(), "", {"0,0,M,1,0,Q,0,0,0,2,0,0,0"}));
    // A second descriptor on the same terminal, used to see how many bytes wait there without
    // taking them from the port.
    InputQueue queue(device.path());
    Session s(c, run.output);
    ASSERT_TRUE(s.openLines(true));
    s.start();
    // It has the form of a valid reply from station 1 to a request for two values, so the plug-in
    // would report 238 twice if the input were not cleared first.
    device.peer().send({1, 0xEE, 0xEE});  // a stale answer the plug-in must not take
    // Without this wait the bytes could arrive after the port has cleared its input, and the test
    // would depend on timing.
    ASSERT_TRUE(queue.waitFor(3)) << "the stale answer did not reach the line";
    StopSource stop;
    PollReport p = s.ports()[0]->poll(0, 1, stop);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(words(p), (std::vector<std::uint64_t> {3, 10}));
}

TEST(HostPort, TwoPluginsServeTheirOwnPortsByNumber) {
    TestDevice a, b;
    Capture run;
    HostConfig c = configFor(portText("A", 7, VXHOST_TEST_PLUGIN_A, a.path(), "", {"0,0,M,1,0,Q,0,0,0,1,0,0,0"}) +
                             portText("B", 8, VXHOST_TEST_PLUGIN_B, b.path(), "", {"0,0,M,1,0,Q,0,0,0,2,0,0,0"}));
    Session s(c, run.output);
    ASSERT_TRUE(s.openLines(true));
    s.start();
    EXPECT_EQ(s.ports()[0]->plugin().title(), "Test Driver A");
    EXPECT_EQ(s.ports()[1]->plugin().title(), "Test Driver B");
    StopSource stop;
    PollSummary sum = runPolling(s.ports(), PollOptions {2, 0ms}, run.output, stop);
    // Two cycles over two ports with one method each make four polls.
    EXPECT_EQ(sum.polls, 4);
    EXPECT_EQ(sum.failed, 0);
    std::string out = run.out.str();
    EXPECT_NE(out.find("cycle 2  port A (no 7, Test Driver A"), std::string::npos) << out;
    EXPECT_NE(out.find("cycle 2  port B (no 8, Test Driver B"), std::string::npos) << out;
    // The methods ask for different counts, one value on A and two on B, so a request sent down
    // the wrong line would show in these bytes.
    EXPECT_EQ(a.peer().received(), (Bytes {'Q', 1, 1, 'Q', 1, 1}));
    EXPECT_EQ(b.peer().received(), (Bytes {'Q', 1, 2, 'Q', 1, 2}));
}

// A number is its running port's: another port of the number (a reload's
// successor) starts once the first has let go of it.
TEST(HostPort, APortNumberIsInUseByOneRunningPortAtATime) {
    TestDevice device;
    Capture run;
    HostConfig c = configFor(portText("A", 1, VXHOST_TEST_PLUGIN_A, device.path(), "", {}));
    Session first(c, run.output);
    first.start();
    Session second(c, run.output);
    EXPECT_THROW(second.start(), std::invalid_argument);
    first.ports().front()->retire();
    EXPECT_NO_THROW(second.start());
}

// A port of the test driver on the given line, opened, started and polled once.
struct OnePort {
    explicit OnePort(const std::string& line)
        : config(configFor(portText("A", 1, VXHOST_TEST_PLUGIN_A, line, "", {"0,0,M,1,0,Q,0,0,0,1,0,0,0"}))),
          session(config, run.output) {
        // A constructor cannot use the ASSERT macros, which return from the function, so a failure
        // here is recorded and the test goes on.
        EXPECT_TRUE(session.openLines(true));
        session.start();
        EXPECT_EQ(port().poll(0, 1, stop).result, 1);
    }
    Port& port() { return *session.ports()[0]; }

    // The order of these members matters: they are initialized from top to bottom, and the session
    // is built from the configuration and the captured output.
    Capture run;
    HostConfig config;
    Session session;
    StopSource stop;
};

TEST(HostPort, ALostLineIsReportedAndReopened) {
    // The port's device is a symbolic link, pointed at a new pty when the first goes.
    auto dir = std::filesystem::temp_directory_path() / ("vxhost-port-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto link = dir / "tty";
    auto first = std::make_unique<TestDevice>();
    std::filesystem::create_symlink(first->path(), link);
    OnePort one(link.string());
    Capture& run = one.run;
    Port& port = one.port();
    StopSource& stop = one.stop;

    // Destroying the device closes the master side, which hangs up the line under the open port.
    first.reset();
    PollReport lost = port.poll(0, 2, stop);
    // A poll that loses its line reports a time-out like that of a silent device; the loss itself
    // is told only in the error output.
    EXPECT_EQ(lost.result, VX_RESULT_TIMEOUT);
    EXPECT_NE(run.err.str().find("port A: " + link.string() + ": line"), std::string::npos) << run.err.str();
    EXPECT_NE(run.err.str().find("; reopening"), std::string::npos) << run.err.str();

    TestDevice second;
    // A symbolic link cannot be created over an existing one, so the old link goes first.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.path(), link);
    int result = 0;
    // One call of maintainLine need not reopen the line at once, so the loop tries for up to about
    // three seconds and polls only when the line is open.
    for (int i = 0; i < 10 && result != 1; ++i) {
        port.maintainLine();
        if (port.line().isOpen()) result = port.poll(0, 3, stop).result;
        else std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(result, 1);
    EXPECT_NE(run.err.str().find(link.string() + " reopened"), std::string::npos) << run.err.str();
    std::filesystem::remove_all(dir);
}

TEST(HostPort, APseudoTerminalNamedByItsNumberIsNotReopenedOnceGone) {
    auto first = std::make_unique<TestDevice>();
    const std::string path = first->path();
    OnePort one(path);
    Capture& run = one.run;
    Port& port = one.port();
    StopSource& stop = one.stop;

    first.reset();
    EXPECT_EQ(port.poll(0, 2, stop).result, VX_RESULT_TIMEOUT);
    EXPECT_NE(run.err.str().find("; reopened only while the same pseudo-terminal is there"), std::string::npos)
        << run.err.str();
    // The kernel hands out the lowest free number once the old pty is
    // released: new ones are made until one gets the old number (another
    // program on this machine may take it first).
    std::vector<std::unique_ptr<TestDevice>> others;
    // Stays null when no new terminal gets the old number; the check on its traffic at the end is
    // then replaced by a log entry.
    TestDevice* reused = nullptr;
    for (int i = 0; i < 40 && !reused; ++i) {
        // Each new device is kept alive, so its number stays taken and the next one has to get
        // another.
        others.push_back(std::make_unique<TestDevice>());
        if (others.back()->path() == path) reused = others.back().get();
        else std::this_thread::sleep_for(50ms);
    }
    // The three pauses add up to one and a half reopen intervals and 150 ms, so calls are made
    // after a full interval has passed and a reopening would have had its chance.
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(kReopenInterval / 2 + 50ms);
        port.maintainLine();
    }
    EXPECT_FALSE(port.line().isOpen());
    EXPECT_NE(run.err.str().find("port A: " + path + " is not reopened: the pseudo-terminal it named is gone"),
              std::string::npos)
        << run.err.str();
    // The newline is part of the search because the earlier message also contains "reopened", in
    // "reopened only while".
    EXPECT_EQ(run.err.str().find("reopened\n"), std::string::npos) << run.err.str();
    // A device that got the old path must not have seen a single byte from the port, which would
    // show that a stranger's terminal had been opened.
    if (reused) EXPECT_TRUE(reused->peer().received().empty());
    else GTEST_LOG_(INFO) << "no new pseudo-terminal got the number of " << path;
}

TEST(HostPort, AStopEndsAPollInProgress) {
    // With no stations in the list, the device reads each request and stays silent.
    TestDevice device(std::vector<int> {});  // never answers
    Capture run;
    // The read time-out is 60 s here instead of the 2 s of portText, so a run that ends soon after
    // the 100 ms was ended by the stop and not by the time-out.
    HostConfig c = configFor("[port A]\nplugin = " + std::string(VXHOST_TEST_PLUGIN_A) + "\nline = " + device.path() +
                             " 9600 8N1\nno = 1\nMAX_TIME_OUT_READ = 60\nscanMethod = 0,0,M,1,0,Q,0,0,0,1,0,0,0\n");
    Session s(c, run.output);
    ASSERT_TRUE(s.openLines(true));
    s.start();
    StopSource stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.request();
    });
    PollSummary sum = runPolling(s.ports(), PollOptions {0, 0ms}, run.output, stop);
    stopper.join();
    EXPECT_EQ(sum.polls, 0);  // the abandoned poll is not reported
    EXPECT_EQ(run.out.str(), "");
}

}  // namespace
}  // namespace vxhost
