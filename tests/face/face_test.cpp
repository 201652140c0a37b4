// A face is a folder and one row of the face table: the probe (probe/) in a
// table of the tests' own beside vxhost's rows.  The core knows it by its
// row alone: it takes its section and its port key, hands them to its
// module, reports the module's faults at their lines, and starts it on the
// run, where it hears the ports, writes through submit and offers its
// numbers and its document.  Then what submit answers when a write cannot
// run, and what becomes of a write queued on a port a reload makes anew.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "config.h"
#include "faces.h"
#include "host_run.h"
#include "modbus_points.h"
#include "output.h"
#include "poller.h"
#include "pty_peer.h"
#include "session.h"

namespace vxhost {
namespace {

using namespace std::chrono_literals;

constexpr FaceRow kProbeRow {"probe",
                             "probe",
                             "probe_note",
                             "--probe",
                             "Run the probe",
                             kFlagOfPoll,
                             "vxtest_probe_face.so",
                             "vxtest_face_probe",
                             "the probe (--probe)"};

// This vxhost's faces and the probe.
std::vector<FaceRow> rows() {
    std::vector<FaceRow> r(faceRows().begin(), faceRows().end());
    r.push_back(kProbeRow);
    return r;
}

const std::string kPort = "[port A]\nplugin = a.so\nline = /dev/null 9600 8N1\nno = 1\n";  // lines 1-4

TEST(Faces, TheCoreKnowsAFaceByItsRowAndHandsItsLinesToItsModule) {
    const auto table = rows();
    const std::string text = kPort + "probe_note = the meter\n[probe]\npolls = 2\nwrite = 5 77\n";
    // Without the row, neither the section nor the port key is the file's.
    EXPECT_THROW(parseConfig(text, "f.conf"), ConfigError);
    HostConfig config = parseConfig(text, "f.conf", table);
    std::vector<SetUpFace> set = setUpFaces(config, "check", {}, table);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].row->name, "probe");
    EXPECT_TRUE(set[0].setup->wanted());
    EXPECT_EQ(set[0].setup->describe(), "probe: polls 2, write 5 77");
    // Its flag alone asks for it too; nothing of it, nothing is loaded for it.
    HostConfig plain = parseConfig(kPort, "f.conf", table);
    EXPECT_TRUE(setUpFaces(plain, "check", {}, table).empty());
    set = setUpFaces(plain, "poll", {{"--probe", "x"}}, table);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_TRUE(set[0].setup->wanted());

    // The module's faults, at their lines of the file; a port key of
    // vxhost's own web view is that face's module's too.
    struct Case {
        std::string text;
        std::string what;
    };
    const Case cases[] = {
        {kPort + "[probe]\npolls = 1\nbogus = 2\n", "f.conf:7: unknown key 'bogus' in [probe] (keys: polls, write)"},
        {kPort + "[probe]\npolls = 0\n", "f.conf:6: value of 'polls' must be a whole number between 1 and 1000, got '0'"},
        {kPort + "[probe]\npolls = 1\npolls = 2\n", "f.conf:7: key 'polls' given twice (first at line 6)"},
        {kPort + "[probe]\nwrite = 5\n", "f.conf:6: give write = ADDRESS VALUE"},
        {kPort + "probe_note = \"\"\n", "f.conf:5: probe_note of port 'A' is empty"},
        {kPort + "web_writes = maybe\n", "f.conf:5: value of 'web_writes' must be yes or no, got 'maybe'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            setUpFaces(parseConfig(c.text, "f.conf", table), "check", {}, table);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& e) {
            EXPECT_EQ(std::string(e.what()), c.what);
        }
    }
}

// The probe on a run of the test plug-in over a pseudo-terminal.
TEST(Faces, AFaceHearsThePortsAndWritesThroughTheRunAlone) {
    test::TestDevice device;
    std::ostringstream out, err;
    Output output(out, err, OutputMode::Text, false);
    const auto table = rows();
    HostConfig config = parseConfig("[port A]\nplugin = " VXHOST_TEST_PLUGIN_A "\nline = " + device.path() +
                                        " 9600 8N1\nno = 1\nMAX_TIME_OUT_READ = 3\nMAX_TIME_OUT_WRITE = 3\n"
                                        "scanMethod = 0,0,M,1,0,Q,0,0,0,6,0,0,0\n[probe]\npolls = 3\nwrite = 5 77\n",
                                    "probe.conf", table);
    resolvePlugins(config, "/");
    std::vector<SetUpFace> set = setUpFaces(config, "poll", {}, table);
    ASSERT_EQ(set.size(), 1u);
    Session session(config, output);
    HostRun run(output, table);
    run.setPorts(session.ports());
    std::unique_ptr<Face> probe = set[0].setup->start(run);
    run.setFaces({probe.get()});
    ASSERT_TRUE(session.openLines(true));
    session.start();
    StopSource stop;
    PollSummary summary = runPolling(session.ports(), {4, 50ms}, output, stop);
    EXPECT_EQ(summary.failed, 0);
    // The write ran on the port's thread between two polls, reported as every write.
    for (auto until = std::chrono::steady_clock::now() + 5s; device.reg(5) != 77 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(device.reg(5), 77);
    EXPECT_NE(out.str().find("port A: write-word station 1 address 5 (0x0005) value 77"), std::string::npos) << out.str();

    std::vector<Measure> measures = run.measures();
    ASSERT_EQ(measures.size(), 1u);
    EXPECT_EQ(measures[0].name, "vxtest_probe_polls");
    EXPECT_EQ(measures[0].samples, (std::vector<std::pair<std::string, double>> {{"port=\"A\"", 4}}));
    std::optional<FaceDocument> doc = run.document("probe");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->body, "probe of A");
    EXPECT_FALSE(run.document("no such face"));

    run.endWrites();
    run.setPorts({});
    probe->stop();
    run.setFaces({});
    EXPECT_TRUE(probe->finish());
    const std::string said = err.str();
    for (const char* line : {"vxhost: probe: listening to 1 port(s)\n",
                             "vxhost: probe: port A heard 3 poll(s), its tally 3, its record given\n",
                             "vxhost: probe: port A write: done, result 1\n", "vxhost: probe: stopped\n",
                             "vxhost: probe: port A heard 4 poll(s)\n"})
        EXPECT_NE(said.find(line), std::string::npos) << line << said;
}

// What submit answers, the same for every face, when a write cannot run:
// its port polls no more, its time is up before it began, the run has
// ended; and nothing once its face withdrew it.
TEST(Faces, SubmitAnswersAWriteThatCannotRunInTheWordsOfEveryFace) {
    test::TestDevice device;
    std::ostringstream out, err;
    Output output(out, err, OutputMode::Text, false);
    HostConfig config = parseConfig("[port A]\nplugin = " VXHOST_TEST_PLUGIN_A "\nline = " + device.path() +
                                        " 9600 8N1\nno = 1\nMAX_TIME_OUT_READ = 1\n",
                                    "w.conf");
    resolvePlugins(config, "/");
    Session session(config, output);
    HostRun run(output);
    run.setPorts(session.ports());
    PortHandle& port = *session.ports().front();
    WriteRequest word;
    word.station = 1;
    word.address = 5;
    word.value = 9;

    // Nothing polls the port here: the write waits for it.
    struct Answers {
        std::mutex mutex;
        std::vector<WriteAnswer> got;
        void add(WriteAnswer a) {
            std::lock_guard lock(mutex);
            got.push_back(std::move(a));
        }
        std::size_t size() {
            std::lock_guard lock(mutex);
            return got.size();
        }
    } answers;
    auto submit = [&](std::chrono::milliseconds timeout) {
        return run.submit(port, WriteJob {{word}, timeout, {}}, [&](WriteAnswer a) { answers.add(std::move(a)); });
    };
    submit(200ms);  // its time runs out before the port takes it
    for (auto until = std::chrono::steady_clock::now() + 10s; answers.size() < 1 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    auto withdrawn = submit(30s);
    withdrawn->withdraw();
    submit(30s);
    run.portsGone(session.ports(), {});  // removed by a reload
    run.endWrites();
    submit(30s);  // after the end: at once
    ASSERT_EQ(answers.size(), 3u);
    using Outcome = WriteAnswer::Outcome;
    EXPECT_EQ(answers.got[0].outcome, Outcome::Late);
    EXPECT_EQ(answers.got[0].text, "port A did not carry out the write in time; it was not run");
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(answers.got[i].outcome, Outcome::NotRun);
        EXPECT_EQ(answers.got[i].text, i == 1 ? "not run: the port was removed" : "not run: vxhost is stopping");
    }
    // None of them ran: the port took none of its tasks.
    session.openLines(true);
    session.start();
    session.ports().front()->tasks().runPending();
    EXPECT_TRUE(out.str().empty()) << out.str();
    EXPECT_EQ(answers.size(), 3u);
}

// Port A of the test plug-in on a test device, its session started and a
// run over it, as a reload finds them; remake() makes the port anew from the
// file with other lines, as the run's reload does before it hands the
// port's writes over.  The ports run their tasks on the test's thread.
class FacesReload : public ::testing::Test {
protected:
    void SetUp() override {
        session.emplace(config("MAX_TIME_OUT_READ = 1\n"), output);
        ASSERT_TRUE(session->openLines(true));
        session->start();
        run.setPorts(session->ports());
    }

    HostConfig config(const std::string& extra) {
        HostConfig c = parseConfig("[port A]\nplugin = " VXHOST_TEST_PLUGIN_A "\nline = " + device.path() +
                                       " 9600 8N1\nno = 1\n" + extra,
                                   "w.conf");
        resolvePlugins(c, "/");
        return c;
    }

    // The old ports.
    std::vector<Port*> remake(const std::string& extra) {
        SessionChange change = session->plan(config(extra), {});
        EXPECT_EQ(change.changed, std::vector<std::string> {"A"});
        for (Port* p : change.retired) p->retire();
        std::vector<Port*> retired = change.retired;
        for (Port* p : session->apply(change)) {
            EXPECT_TRUE(p->openLine());
            p->start();
        }
        return retired;
    }

    // The old ports go; the new one runs its tasks.
    void finish() {
        session->dropRetired();
        session->ports().front()->tasks().runPending();
    }

    static WriteRequest word(int value) {
        WriteRequest w;
        w.station = 1;
        w.address = 5;
        w.value = value;
        return w;
    }

    test::TestDevice device;
    std::ostringstream out, err;
    Output output {out, err, OutputMode::Text, false};
    std::optional<Session> session;
    HostRun run {output};
};

// A reload that makes a port anew hands its queued writes to the new port
// when they are still valid there: the same plug-in and write rules, and the
// face's own rule for the port (WriteJob::allowedOn); the others are
// answered "not run: the port changed".
TEST_F(FacesReload, AQueuedWriteGoesToThePortMadeInItsPlaceWhenItsRulesAllowIt) {
    std::vector<std::pair<std::string, WriteAnswer>> answers;
    auto submit = [&](const std::string& name, std::function<bool(const PortHandle&)> allowedOn = {}) {
        run.submit(*session->ports().front(), WriteJob {{word(9)}, 30s, std::move(allowedOn)},
                   [&answers, name](WriteAnswer a) { answers.emplace_back(name, std::move(a)); });
    };
    auto reload = [&](const std::string& extra) {
        std::vector<Port*> retired = remake(extra);
        run.portsGone(retired, session->ports());
        run.setPorts(session->ports());
        run.handOversEnded();
        finish();
    };

    submit("carried");
    submit("refused by its face", [](const PortHandle& p) { return p.info().entry("web_writes") != nullptr; });
    // A write through Modbus TCP's point map was made from the old port's
    // points and reads back into its map: it is answered, never carried (the
    // old port and its points are gone when the new one would run it).
    ModbusPointWrite byPoints;
    byPoints.requests = {word(9)};
    byPoints.points = {0};
    byPoints.images = {RegisterImage {}};
    byPoints.portPoints = &session->ports().front()->points();
    byPoints.written = std::make_shared<ModbusWritten>(1);
    run.submit(*session->ports().front(), byPoints.job(30s), [&answers, &byPoints](WriteAnswer a) {
        byPoints.ran(a);  // as the Modbus TCP server's answer does
        answers.emplace_back("through points", std::move(a));
    });
    reload("MAX_TIME_OUT_READ = 2\n");  // another read time-out: the same rules
    submit("on another option");
    reload("MAX_TIME_OUT_READ = 2\nsScanProtocolOption = 1\n");
    ASSERT_EQ(answers.size(), 4u);
    using Outcome = WriteAnswer::Outcome;
    EXPECT_EQ(answers[0].first, "refused by its face");
    EXPECT_EQ(answers[0].second.outcome, Outcome::NotRun);
    EXPECT_EQ(answers[0].second.text, kPortChangedText);
    EXPECT_EQ(answers[1].first, "through points");
    EXPECT_EQ(answers[1].second.outcome, Outcome::NotRun);
    EXPECT_EQ(answers[1].second.text, kPortChangedText);
    EXPECT_EQ(answers[2].first, "carried");
    ASSERT_EQ(answers[2].second.outcome, Outcome::Done);
    EXPECT_TRUE(answers[2].second.ok()) << answers[2].second.reports.front().error;
    EXPECT_EQ(answers[3].first, "on another option");
    EXPECT_EQ(answers[3].second.outcome, Outcome::NotRun);
    EXPECT_EQ(answers[3].second.text, kPortChangedText);
}

// The writes queued on a port keep their order over a reload: the run hands
// them over before the faces have the new port, and a write a face sends
// meanwhile to the old port (not yet told) follows them there.
TEST_F(FacesReload, WritesKeepTheirOrder) {
    std::vector<std::string> order;
    auto submit = [&](Port& port, const std::string& name, int value) {
        run.submit(port, WriteJob {{word(value)}, 30s, {}},
                   [&order, name](WriteAnswer a) { order.push_back(name + (a.ok() ? " ran" : ": " + a.text)); });
    };
    Port& old = *session->ports().front();
    submit(old, "first", 1);
    std::vector<Port*> retired = remake("MAX_TIME_OUT_READ = 2\n");
    run.portsGone(retired, session->ports());
    submit(old, "second, to the old port", 2);
    run.setPorts(session->ports());  // the faces are told
    submit(*session->ports().front(), "third, to the new port", 3);
    run.handOversEnded();
    finish();
    EXPECT_EQ(order, (std::vector<std::string> {"first ran", "second, to the old port ran", "third, to the new port ran"}));
}

}  // namespace
}  // namespace vxhost
