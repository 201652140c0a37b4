// The web view's pieces: what it keeps of a run, the bounded event streams,
// the write token, the --http address and the write body; then the endpoints
// over HTTP against a view fed by hand and a writer that records, and the
// server's limits against hostile clients.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include "FakePort.h"
#include "http_client.h"

#include "format.h"
#include "vx_protocol.h"
#include "web_reach.h"
#include "write_checker.h"
#include "web_state.h"
#include "web_streams.h"
#include "web_token.h"
#include "web_view.h"

namespace vxhost {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::httpGet;
using test::httpRequest;

using test::FakePort;

// The ports of the tests: A, which the file lets the view write to, and B;
// and Z, a port the view does not show.
struct Ports {
    Ports() {
        PortInfo ai = test::portInfo("A", 1, {{0, "Meter", 1, "DATA", ValueKind::Word, 0, 0, 10},
                                              {1, "Meter", 1, "STATUS", ValueKind::Word, 0, 100, 8}},
                                     "Driver", "/dev/pts/1");
        ai.entries = {{"web_writes", "yes"}};
        a = std::make_unique<FakePort>(ai);
        b = std::make_unique<FakePort>(test::portInfo("B", 2, {{0, "Other", 7, "DATA", ValueKind::Float, 256, 0, 4}}, "Driver",
                                                      "/dev/pts/2"));
        z = std::make_unique<FakePort>(test::portInfo("Z", 9, {{0, "Z", 1, "DATA", ValueKind::Word, 0, 0, 1}}));
    }
    std::vector<PortHandle*> shown() const { return {a.get(), b.get()}; }
    std::unique_ptr<FakePort> a, b, z;
};

// Hands the events to the state as one turn of the view's thread, each poll
// counted in its port's tally first, as the port does; gives what the
// streams would be sent.
std::string feed(WebState& state, std::vector<WebEvent> events, std::vector<WebFrame> frames = {}) {
    for (const WebEvent& e : events)
        if (const auto* p = std::get_if<WebPoll>(&e)) const_cast<FakePort*>(static_cast<const FakePort*>(p->port))->polled(p->poll);
    WebArrivals arrivals;
    arrivals.events = std::move(events);
    arrivals.frames = std::move(frames);
    std::string sent;
    state.apply(arrivals, &sent);
    return sent;
}

PollReport report(const PortHandle& port, int method, long cycle, int result, std::vector<ValueChange> changes = {},
                  std::string error = {}) {
    PollReport p;
    p.port = port.name();
    p.method = method;
    p.cycle = cycle;
    p.result = result;
    p.error = std::move(error);
    p.changes = std::move(changes);
    p.start = Clock::now();
    return p;
}

WebPoll poll(const PortHandle& port, int method, long cycle, int result, std::vector<ValueChange> changes = {},
             std::string error = {}) {
    return WebPoll {&port, report(port, method, cycle, result, std::move(changes), std::move(error))};
}

ValueChange word(int address, std::uint64_t v) { return {ValueKind::Word, address, Value {v}}; }

// (buffer, address) -> (value, changed) of a values document.
std::map<std::pair<std::string, int>, std::pair<json, bool>> cellsOf(const json& values) {
    std::map<std::pair<std::string, int>, std::pair<json, bool>> cells;
    for (const json& v : values.at("values"))
        cells[{v.at("buffer"), v.at("address")}] = {v.at("value"), v.at("changed").get<bool>()};
    return cells;
}

TEST(WebState, CountsResultsAndKeepsTheLastErrorTextAndTheLastGoodPoll) {
    Ports P;
    WebState s(P.shown());
    WebPoll good = poll(*P.a, 0, 1, VX_RESULT_DONE);
    feed(s, {good, poll(*P.a, 1, 1, VX_RESULT_ERROR, {}, "Station 5 answered, want 6."), poll(*P.a, 0, 2, VX_RESULT_TIMEOUT),
             poll(*P.a, 1, 2, VX_RESULT_ERROR, {}, "Illegal data address"),
             poll(*P.z, 0, 9, VX_RESULT_DONE),  // not a port of the view: ignored
             poll(*P.a, 7, 9, VX_RESULT_DONE),       // no such scan method: ignored
             WebLineMark {P.a.get(), false, "read: Input/output error", Clock::now()}});
    json ports = json::parse(dumpJson(s.portsJson()));
    const json& a = ports.at(0);
    EXPECT_EQ(a.at("cycle"), 2);
    EXPECT_EQ(a.at("line").at("open"), false);
    EXPECT_EQ(a.at("line").at("text"), "read: Input/output error");
    const json& m0 = a.at("methods").at(0);
    EXPECT_EQ(m0.at("kind"), "DATA");
    EXPECT_EQ(m0.at("result"), 1001);
    EXPECT_EQ(m0.at("meaning"), "time-out");
    EXPECT_EQ(m0.at("error"), nullptr);
    EXPECT_EQ(m0.at("ok"), 1);
    EXPECT_EQ(m0.at("failed"), 1);
    EXPECT_EQ(m0.at("last_ok"), formatIsoTime(good.poll.start));  // the time of the good poll, with date and offset
    EXPECT_EQ(m0.at("current"), false);
    EXPECT_EQ(a.at("methods").at(1).at("error"), "Illegal data address");
    EXPECT_EQ(a.at("methods").at(1).at("failed"), 2);
    EXPECT_EQ(a.at("methods").at(1).at("last_ok"), nullptr);
    // A port not polled yet shows no result and no line.
    const json& b = ports.at(1);
    EXPECT_EQ(b.at("methods").at(0).at("result"), nullptr);
    EXPECT_EQ(b.at("methods").at(0).at("buffer"), "FLOAT");
    EXPECT_EQ(b.at("methods").at(0).at("address"), 256);
    EXPECT_EQ(b.at("line"), nullptr);
    EXPECT_EQ(b.at("writes"), false);
}

TEST(WebState, AMethodIsCurrentOnlyWhileItsLastPollSucceededOnAnOpenLine) {
    Ports P;
    WebState s(P.shown());
    auto current = [&] { return json::parse(dumpJson(s.portsJson())).at(0).at("methods").at(0).at("current"); };
    feed(s, {WebLineMark {P.a.get(), true, "/dev/pts/1", Clock::now()}, poll(*P.a, 0, 1, VX_RESULT_DONE)});
    EXPECT_EQ(current(), true);
    feed(s, {WebLineMark {P.a.get(), false, "read: Input/output error", Clock::now()}});
    EXPECT_EQ(current(), false);
    feed(s, {WebLineMark {P.a.get(), true, "/dev/pts/1", Clock::now()}});
    EXPECT_EQ(current(), true);
    feed(s, {poll(*P.a, 0, 2, VX_RESULT_BAD_REPLY)});
    EXPECT_EQ(current(), false);
}

TEST(WebState, MarksTheCellsThatChangedInTheLatestPollOfTheirMethod) {
    Ports P;
    WebState s(P.shown());
    feed(s, {poll(*P.a, 0, 1, VX_RESULT_DONE, {word(0, 10), word(1, 11)}), poll(*P.a, 1, 1, VX_RESULT_DONE, {word(100, 5)}),
             // Cycle 2: method 0 changes only WORD[1]; method 1 has not run yet.
             poll(*P.a, 0, 2, VX_RESULT_DONE, {word(1, 12)})});
    auto cells = cellsOf(*s.valuesJson("A"));
    EXPECT_EQ(cells.at({"WORD", 0}), std::make_pair(json(10), false));
    EXPECT_EQ(cells.at({"WORD", 1}), std::make_pair(json(12), true));
    EXPECT_EQ(cells.at({"WORD", 100}), std::make_pair(json(5), true));  // changed in its method's latest poll
    // Method 1 runs in cycle 2 and changes nothing; a failed poll of method 0 unmarks its cells.
    feed(s, {poll(*P.a, 1, 2, VX_RESULT_DONE), poll(*P.a, 0, 3, VX_RESULT_TIMEOUT)});
    cells = cellsOf(*s.valuesJson("A"));
    EXPECT_FALSE(cells.at({"WORD", 1}).second);
    EXPECT_FALSE(cells.at({"WORD", 100}).second);
    EXPECT_EQ(cells.at({"WORD", 1}).first, 12);  // the value stays
    EXPECT_FALSE(s.valuesJson("C"));
}

// The "poll" records of a stream batch: one per scan method, however many
// polls it had in the batch, with the values they changed (the latest of each).
TEST(WebState, ABatchHoldsOnePollRecordPerMethodWithAllItsChanges) {
    Ports P;
    WebState s(P.shown());
    std::string sent = feed(s, {poll(*P.a, 0, 1, VX_RESULT_DONE, {word(0, 10), word(1, 11)}), poll(*P.a, 1, 1, VX_RESULT_DONE),
                                poll(*P.a, 0, 2, VX_RESULT_DONE, {word(1, 12)}), poll(*P.a, 0, 3, VX_RESULT_TIMEOUT),
                                WebCycleMark {P.a.get(), 2, Clock::now()}, WebCycleMark {P.a.get(), 3, Clock::now()}});
    std::vector<json> polls;
    std::vector<json> cycles;
    for (std::size_t at = 0; (at = sent.find("event: ", at)) != std::string::npos;) {
        std::size_t data = sent.find("data: ", at) + 6;
        std::string name = sent.substr(at + 7, sent.find('\n', at) - at - 7);
        json j = json::parse(sent.substr(data, sent.find('\n', data) - data));
        (name == "poll" ? polls : cycles).push_back(j);
        at = data;
    }
    ASSERT_EQ(polls.size(), 2u) << sent;
    EXPECT_EQ(polls[0].at("method"), 0);
    EXPECT_EQ(polls[0].at("polls"), 3);
    EXPECT_EQ(polls[0].at("result"), 1001);
    EXPECT_EQ(polls[0].at("ok"), 2);
    EXPECT_EQ(polls[0].at("values"), json::parse(R"([{"buffer":"WORD","address":0,"value":10},
                                                     {"buffer":"WORD","address":1,"value":12}])"));
    EXPECT_EQ(polls[1].at("polls"), 1);
    EXPECT_EQ(polls[1].at("values"), json::array());
    ASSERT_EQ(cycles.size(), 1u);
    EXPECT_EQ(cycles[0].at("cycle"), 3);
    EXPECT_EQ(cycles[0].at("cycles"), 2);
}

TEST(WebState, ValuesAsThePollRecordsGiveThem) {
    struct Case {
        ValueKind kind;
        Value value;
        json want;
    };
    const Case cases[] {
        {ValueKind::Float, Value {static_cast<double>(1.1f)}, json(1.1)},
        {ValueKind::Float, Value {2300.0}, json(2300)},
        {ValueKind::Double, Value {0.1}, json(0.1)},
        {ValueKind::Double, Value {std::numeric_limits<double>::infinity()}, json(nullptr)},
        {ValueKind::Int64, Value {std::int64_t {-5}}, json(-5)},
        {ValueKind::String, Value {std::string("on \"1\"")}, json("on \"1\"")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json::parse(dumpJson(webValueJson(c.kind, c.value))), c.want) << c.want;
    // Bytes that are not UTF-8 cannot break the document.
    EXPECT_NO_THROW(json::parse(dumpJson(webValueJson(ValueKind::String, Value {std::string("\xff\xfe")}))));
}

// A port's points: whole in the snapshot and the values document (with what
// the point list says of them, as text), and in each "poll" record those of
// its scan method as they are now.
TEST(WebState, PointsWholeInTheSnapshotAndThoseOfTheMethodInItsPollRecord) {
    auto point = [](std::string name, PointType type, std::string typeName, int address, std::string unit,
                    std::string description, int method) {
        PointInfo p;
        p.name = std::move(name);
        p.type = type;
        p.typeName = std::move(typeName);
        p.address = address;
        p.unit = std::move(unit);
        p.description = std::move(description);
        p.methods = {method};
        return p;
    };
    FakePort a(test::portInfo("A", 1, {{0, "Meter", 1, "DATA", ValueKind::Word, 0, 0, 10},
                                       {1, "Meter", 1, "STATUS", ValueKind::Word, 0, 100, 8}}),
               plainWrites(),
               {point("voltage/V1", PointType::Float32, "float32", 0, "V", "Voltage <b>L1</b> \"a\"", 0),
                point("status/bit0", PointType::Bool, "bool", 100, "", "", 1),
                point("total", PointType::Float64, "float64", 2, "m\u00b3", "", 0)});
    WebState s({&a});
    const Clock::time_point good = Clock::now();
    PointReading v1 {PointQuality::Good, PointValue {230.5}, good, "", 1, good, true};
    PointReading total {PointQuality::Bad, std::nullopt, {}, "1001 time-out", 1, good, false};
    const std::pair<std::size_t, PointReading> first[] {{0, v1}, {2, total}};
    a.pointsResolved(first);

    json snap = json::parse(dumpJson(s.snapshotJson())).at("ports").at(0);
    EXPECT_EQ(snap.at("point_list"), true);
    EXPECT_EQ(snap.at("points"), json::parse(dumpJson(*s.valuesJson("A"))).at("points"));
    ASSERT_EQ(snap.at("points").size(), 3u);
    EXPECT_EQ(snap.at("points")[0], (json {{"name", "voltage/V1"}, {"type", "float32"}, {"unit", "V"},
                                           {"description", "Voltage <b>L1</b> \"a\""}, {"writable", false},
                                           {"value", 230.5}, {"quality", "good"}, {"last_good", formatIsoTime(good)},
                                           {"reason", nullptr}}));
    EXPECT_EQ(snap.at("points")[1].at("value"), nullptr);  // never polled
    EXPECT_EQ(snap.at("points")[1].at("quality"), "bad");
    EXPECT_EQ(snap.at("points")[2].at("reason"), "1001 time-out");
    EXPECT_EQ(snap.at("points")[2].at("last_good"), nullptr);

    // Method 0 polls and fails: its points go stale, the last good value and its time stay.
    PointReading stale {PointQuality::Stale, PointValue {230.5}, good, "1001 time-out", 2, Clock::now(), false};
    const std::pair<std::size_t, PointReading> second[] {{0, stale}};
    a.pointsResolved(second);
    std::string sent = feed(s, {poll(a, 0, 2, VX_RESULT_TIMEOUT)});
    std::size_t data = sent.find("data: ", sent.find("event: poll\n")) + 6;
    json record = json::parse(sent.substr(data, sent.find('\n', data) - data));
    EXPECT_EQ(record.at("points"), json::parse(R"([
        {"name":"voltage/V1","value":230.5,"quality":"stale","last_good":")" + formatIsoTime(good) +
                                               R"(","reason":"1001 time-out"},
        {"name":"total","value":null,"quality":"bad","last_good":null,"reason":"1001 time-out"}])"));
    // A port without a point list serves its cells as points of generated names.
    FakePort b(test::portInfo("B", 2, {{0, "Other", 7, "DATA", ValueKind::Word, 0, 0, 1}}), plainWrites(),
               {[&] { PointInfo p = point("Other/DATA/WORD_0", PointType::Uint16, "uint16", 0, "", "", 0); p.generated = true; return p; }()});
    WebState t({&b});
    EXPECT_EQ(json::parse(dumpJson(t.portsJson())).at(0).at("point_list"), false);
}

TEST(WebState, PointValuesAsJson) {
    const std::pair<std::optional<PointValue>, json> cases[] {
        {PointValue {true}, json(true)},
        {PointValue {std::int64_t {-40000}}, json(-40000)},
        {PointValue {98765.4}, json(98765.4)},
        {PointValue {std::numeric_limits<double>::quiet_NaN()}, json(nullptr)},
        {PointValue {std::string("DPR V2.10")}, json("DPR V2.10")},
        {std::nullopt, json(nullptr)},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(json::parse(dumpJson(webPointValueJson(value))), want) << want;
}

TEST(WebState, TrafficFrameInHexAndAscii) {
    const std::uint8_t bytes[] {0x21, 0x30, 0x0D, 0x0A, 0x7F, 0x41};
    json j = json::parse(dumpJson(webTraceJson({Clock::now(), "B", "RX", bytes})));
    EXPECT_EQ(j.at("hex"), "21 30 0D 0A 7F 41");
    EXPECT_EQ(j.at("ascii"), "!0...A");
    EXPECT_EQ(j.at("direction"), "RX");
    EXPECT_EQ(j.at("time").get<std::string>().size(), std::string("2026-03-15T14:03:22.517+01:00").size());
}

// The poll path leaves frames in the inbox; only the latest are kept, the
// others counted, and the state keeps the latest for a new page.
TEST(WebInbox, KeepsTheLatestFramesAndCountsTheRest) {
    WebInbox inbox;
    for (std::size_t i = 0; i < kWebTrafficKept + 5; ++i) {
        const std::uint8_t b[] {static_cast<std::uint8_t>(i)};
        inbox.frame({Clock::now(), "A", "TX", b});
    }
    Ports P;
    inbox.poll(*P.a, report(*P.a, 0, 1, VX_RESULT_DONE));
    WebArrivals got;
    inbox.take(got);
    ASSERT_EQ(got.frames.size(), kWebTrafficKept);
    EXPECT_EQ(got.frames.front().bytes, std::vector<std::uint8_t> {5});
    EXPECT_EQ(got.framesLeftOut, 5u);
    EXPECT_EQ(got.events.size(), 1u);
    WebState s(P.shown());
    std::string sent;
    s.apply(got, &sent);
    EXPECT_NE(sent.find("event: skipped\ndata: {\"frames\":5}"), std::string::npos);
    json traffic = json::parse(dumpJson(s.snapshotJson())).at("traffic");
    ASSERT_EQ(traffic.size(), kWebTrafficKept);
    EXPECT_EQ(traffic.front().at("hex"), "05");
    inbox.take(got);  // nothing new
    EXPECT_TRUE(got.frames.empty());
    EXPECT_TRUE(got.events.empty());
}

// A stream that takes what it is sent until it holds more than it may.
class FakeStream final : public HttpStream {
public:
    bool send(std::shared_ptr<const std::string> text, std::size_t maxQueued) override {
        if (closed_) return false;
        if (!sent.empty() && bytes + text->size() > maxQueued) {
            closed_ = true;
            return false;
        }
        bytes += text->size();
        sent.push_back(std::move(text));
        return true;
    }
    bool closed() const override { return closed_; }
    void close() override { closed_ = true; }
    std::vector<std::shared_ptr<const std::string>> sent;
    std::size_t bytes = 0;
    bool closed_ = false;
};

TEST(WebStreams, EveryStreamGetsTheSameBatchAndOneThatFallsBehindIsDropped) {
    EventStreams streams({.clients = 2, .bytes = 10});
    auto a = std::make_shared<FakeStream>();
    auto b = std::make_shared<FakeStream>();
    ASSERT_TRUE(streams.roomForOne());
    streams.add(a);
    streams.add(b);
    EXPECT_FALSE(streams.roomForOne());  // the limit of clients
    streams.publish("0123456789");
    ASSERT_EQ(a->sent.size(), 1u);
    EXPECT_EQ(a->sent[0], b->sent[0]);  // made once, shared
    b->bytes = 0;                       // b has sent its batch, a has not
    streams.publish("x");
    EXPECT_TRUE(a->closed());
    EXPECT_FALSE(b->closed());
    EXPECT_EQ(streams.dropped(), 1u);
    EXPECT_EQ(streams.clients(), 1u);
    EXPECT_TRUE(streams.roomForOne());  // the dropped client's place is free again
    streams.closeAll();
    EXPECT_TRUE(b->closed());
}

TEST(WebStreams, EventForm) {
    EXPECT_EQ(streamEvent("poll", "{\"a\":1}"), "event: poll\ndata: {\"a\":1}\n\n");
    EXPECT_EQ(streamEvent("x", "one\ntwo"), "event: x\ndata: one\ndata: two\n\n");
}

TEST(WebToken, MatchesOnlyTheWholeToken) {
    std::string token = makeWebToken();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(token, makeWebToken());
    struct Case {
        std::string given;
        bool match;
    };
    const Case cases[] {
        {token, true}, {"", false}, {token.substr(0, 31), false}, {token + "0", false},
        {std::string(32, '0'), false}, {token.substr(0, 31) + (token[31] == 'a' ? "b" : "a"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(tokenMatches(c.given, token), c.match) << c.given;
    EXPECT_FALSE(tokenMatches("", ""));  // no token, no writes
}

TEST(WebAddress, HostIsLoopbackUnlessGiven) {
    struct Case {
        std::string text;
        std::string host;
        int port;
    };
    const Case good[] {
        {"8080", "127.0.0.1", 8080}, {":0", "127.0.0.1", 0}, {"0.0.0.0:80", "0.0.0.0", 80},
        {"[::1]:9000", "::1", 9000}, {"localhost:65535", "localhost", 65535},
    };
    for (const Case& c : good) {
        WebAddress a = parseWebAddress(c.text);
        EXPECT_EQ(a.host, c.host) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
    }
    for (std::string bad : {"", "x", "65536", "host:", "-1", "1:2:x", "123456"})
        EXPECT_THROW(parseWebAddress(bad), std::invalid_argument) << bad;
}

// What the start-up messages name: a view on every address is opened by a
// name of [web] hosts or an address of the machine, and 127.0.0.1 beside it.
TEST(WebAddress, TheViewIsNamedWhereABrowserReachesIt) {
    struct Case {
        std::string bound;
        std::vector<std::string> names;
        std::vector<std::string> addresses;
        std::string url;
        std::string local;
        bool beyond;
    };
    const std::vector<std::string> machine {"10.0.0.5", "192.168.7.2", "fd00::5"};
    const std::string here = "http://127.0.0.1:8080/";
    const Case cases[] {
        {"127.0.0.1", {"scada-gw"}, machine, here, "", false},
        {"::1", {}, machine, "http://[::1]:8080/", "", false},
        {"localhost", {}, machine, "http://localhost:8080/", "", false},
        {"0.0.0.0", {"panel.example:8443", "scada-gw"}, machine, "http://scada-gw:8080/", here, true},
        {"0.0.0.0", {"[fd00::1]:8443", "[fd00::9]"}, machine, "http://[fd00::9]:8080/", here, true},
        {"0.0.0.0", {"panel.example:8443"}, machine, "http://10.0.0.5:8080/", here, true},
        {"0.0.0.0", {}, {"fd00::5"}, here, "", true},  // IPv4 only: no address of the machine to name
        {"::", {}, {"fd00::5"}, "http://[fd00::5]:8080/", here, true},
        {"192.168.7.2", {}, machine, "http://192.168.7.2:8080/", "", true},
        {"fd00::5", {}, machine, "http://[fd00::5]:8080/", "", true},
    };
    for (const Case& c : cases) {
        WebReach r = webReach(c.bound, 8080, c.names, c.addresses);
        EXPECT_EQ(r.url, c.url) << c.bound;
        EXPECT_EQ(r.local, c.local) << c.bound;
        EXPECT_EQ(r.beyondLoopback, c.beyond) << c.bound;
    }
    for (const std::string& a : machineAddresses()) {
        EXPECT_NE(a.rfind("127.", 0), 0u) << a;
        EXPECT_NE(a, "::1");
    }
}

// The rules and their refusals are every face's (write_faces_test.cpp); here
// that the body reaches the request whole.
TEST(WebWrite, BodyBecomesTheRequest) {
    const TargetWriteChecker plain(WriteTarget {"Test Driver A"});
    WebWriteRequest w = parseWebWrite(R"({"write":"bit","station":"1","address":"0x10","value":1,"kind":"RELAY"})", plain);
    EXPECT_EQ(w.operation, WriteOperation::Bit);
    EXPECT_EQ(w.station, 1);
    EXPECT_EQ(w.address, 16u);
    EXPECT_EQ(w.value, 1);
    EXPECT_EQ(w.kind, "RELAY");
    EXPECT_EQ(w.mode, 0);
    w = parseWebWrite(R"({"write":"word","station":2,"address":5,"value":-12.5,"mode":3,"trailing":"t"})", plain);
    EXPECT_EQ(w.operation, WriteOperation::Word);
    EXPECT_EQ(w.value, -12.5);
    EXPECT_EQ(w.mode, 3);
    EXPECT_EQ(w.trailing, "t");
    EXPECT_THROW(parseWebWrite("not json", plain), std::invalid_argument);
}

// A view on a free loopback port, with a writer that records what reached it.
class WebEndpoints : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    void start(WebSettings settings) {
        view_.reset();
        settings.streams = {.clients = 4, .bytes = 1 << 20};
        settings.ping = 200ms;
        settings.batch = 20ms;
        settings.hostNames = {"scada-gw", "panel.example:8443"};
        view_ = std::make_unique<WebView>(
            ports_.shown(),
            [this](PortHandle& port, WebWriteRequest w, WebWriteDone done) {
                std::lock_guard lock(mutex_);
                writes_.emplace_back(port.name(), w);
                WriteReport refused;
                refused.port = port.name();
                refused.what = "write-bit station 1";
                refused.operation = WriteOperation::Bit;
                refused.result = VX_RESULT_ERROR;
                refused.error = "Relay 7 is locked";
                done(WriteAnswer {WriteAnswer::Outcome::Done, {refused}, {}});
            },
            settings);
        port_ = view_->port();
    }

    std::size_t writes() {
        std::lock_guard lock(mutex_);
        return writes_.size();
    }

    // A poll of the port as the run hands it to the view: counted first.
    void pollOn(FakePort& port, const PollReport& poll) {
        port.polled(poll);
        view_->listener().polled(port, poll, {});
    }

    Ports ports_;
    std::unique_ptr<WebView> view_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::pair<std::string, WebWriteRequest>> writes_;
};

TEST_F(WebEndpoints, PageAndJsonDocuments) {
    EXPECT_EQ(view_->url(), "http://127.0.0.1:" + std::to_string(port_) + "/");
    view_->listener().lineChanged(*ports_.a, {"A", true, "/dev/pts/1"});
    pollOn(*ports_.a, report(*ports_.a, 0, 1, VX_RESULT_DONE, {word(0, 2300), word(1, 2310)}));
    auto page = httpGet(port_, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->header("x-content-type-options"), "nosniff");
    EXPECT_NE(page->body.find("new EventSource(\"/api/events\")"), std::string::npos);

    // What the polls left is there at once, not only at the view's next turn.
    auto ports = httpGet(port_, "/api/ports");
    ASSERT_TRUE(ports);
    EXPECT_EQ(ports->status, 200);
    EXPECT_EQ(ports->header("content-type"), "application/json");
    json p = json::parse(ports->body);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].at("port"), "A");
    EXPECT_EQ(p[0].at("line").at("open"), true);
    EXPECT_EQ(p[0].at("methods")[0].at("ok"), 1);

    auto values = httpGet(port_, "/api/ports/A/values");
    ASSERT_TRUE(values);
    EXPECT_EQ(values->status, 200);
    auto cells = cellsOf(json::parse(values->body));
    EXPECT_EQ(cells.at({"WORD", 1}), std::make_pair(json(2310), true));

    struct Case {
        std::string method;
        std::string path;
        int status;
        std::string error;
    };
    const Case refused[] {
        {"GET", "/api/ports/Z/values", 404, "no port named 'Z'"},
        {"GET", "/api/ports/%41%/values", 404, "no such page: /api/ports/%41%/values"},
        {"GET", "/nothing", 404, "no such page: /nothing"},
        {"DELETE", "/api/ports", 405, "DELETE is not served here"},
    };
    for (const Case& c : refused) {
        auto res = httpRequest(port_, c.method, c.path);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path;
        EXPECT_EQ(json::parse(res->body).at("error"), c.error) << c.path;
    }
    // A port name is decoded from the path.
    EXPECT_EQ(httpGet(port_, "/api/ports/%41/values")->status, 200);
}

TEST_F(WebEndpoints, StreamStartsWithTheSnapshotThenFollowsTheRun) {
    pollOn(*ports_.a, report(*ports_.a, 0, 1, VX_RESULT_DONE, {word(0, 1)}));
    std::thread publisher([&] {
        // Published once the stream is open, so it must come after the snapshot.
        while (view_->streamClients() == 0) std::this_thread::sleep_for(1ms);
        pollOn(*ports_.a, report(*ports_.a, 0, 2, VX_RESULT_DONE, {word(0, 2)}));
        const std::uint8_t bytes[] {0x51, 0x01};
        view_->listener().traced(*ports_.a, {Clock::now(), "A", "TX", bytes});
    });
    std::string got = test::httpStream(port_, "/api/events", [](const std::string& sofar) {
        return sofar.find("event: trace") == std::string::npos;  // stop reading after the frame
    });
    publisher.join();
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("Content-Type: text/event-stream\r\n"), std::string::npos);
    std::string body = got.substr(got.find("\r\n\r\n") + 4);
    auto snapshot = body.find("event: snapshot\n");
    auto pollAt = body.find("event: poll\n");
    ASSERT_NE(snapshot, std::string::npos) << body;
    ASSERT_NE(pollAt, std::string::npos) << body;
    EXPECT_LT(snapshot, pollAt);
    EXPECT_EQ(body.rfind("retry: ", 0), 0u);
    // The snapshot holds the value as it was; the poll record the new one.
    std::string snapData = body.substr(snapshot + 22, body.find('\n', snapshot + 22) - snapshot - 22);
    EXPECT_EQ(json::parse(snapData).at("ports")[0].at("values")[0].at("value"), 1);
    EXPECT_NE(body.find("\"values\":[{\"buffer\":\"WORD\",\"address\":0,\"value\":2}]"), std::string::npos) << body;
    EXPECT_NE(body.find("\"hex\":\"51 01\""), std::string::npos) << body;
}

TEST_F(WebEndpoints, WritesNeedTheTokenAndAPortThatTakesThem) {
    const std::string good = R"({"write":"bit","station":1,"address":7,"value":1,"kind":"RELAY"})";
    struct Case {
        std::string port;
        std::string token;
        std::string body;
        int status;
    };
    const std::string token = view_->token();
    const Case refused[] {
        {"A", "", good, 403},
        {"A", token.substr(1) + "0", good, 403},
        {"B", token, good, 403},  // the file does not let the view write to B
        {"Z", token, good, 404},
        {"A", token, R"({"write":"bit"})", 400},
        {"A", token, std::string(65 * 1024, ' '), 413},  // a body past the limit
    };
    for (const Case& c : refused) {
        test::HttpHeaders headers {{"Content-Type", "application/json"}};
        if (!c.token.empty()) headers.emplace_back("X-Vxhost-Token", c.token);
        auto res = httpRequest(port_, "POST", "/api/ports/" + c.port + "/write", headers, c.body);
        ASSERT_TRUE(res) << c.port << " " << c.status;
        EXPECT_EQ(res->status, c.status) << c.port << " " << c.token << " " << res->body;
        EXPECT_TRUE(json::parse(res->body).contains("error"));
    }
    EXPECT_EQ(writes(), 0u);

    auto res = httpRequest(port_, "POST", "/api/ports/A/write", {{"X-Vxhost-Token", token}}, good);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    json j = json::parse(res->body);
    EXPECT_EQ(j.at("result"), 2006);
    EXPECT_EQ(j.at("error"), "Relay 7 is locked");
    ASSERT_EQ(writes(), 1u);
    EXPECT_EQ(writes_[0].first, "A");
    EXPECT_EQ(writes_[0].second.address, 7u);
    EXPECT_EQ(writes_[0].second.kind, "RELAY");
}

TEST_F(WebEndpoints, AWriteThePortNeverRunsIsAnsweredAsNotCarriedOut) {
    WebSettings settings;
    view_.reset();
    settings.streams = {};
    // A writer that drops the write unanswered.
    view_ = std::make_unique<WebView>(ports_.shown(), [](PortHandle&, WebWriteRequest, WebWriteDone) {}, settings);
    auto res = httpRequest(view_->port(), "POST", "/api/ports/A/write", {{"X-Vxhost-Token", view_->token()}},
                           R"({"write":"bit","station":1,"address":7,"value":1})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(json::parse(res->body).at("error"), "not run: the port was removed");
}

// The Host header must name this server: a page of another site that
// rebinds its name to this address reads nothing.
TEST_F(WebEndpoints, AForeignHostIsRefused) {
    const std::string p = std::to_string(port_);
    struct Case {
        std::string host;
        int status;
    };
    const Case cases[] {
        {"127.0.0.1:" + p, 200}, {"localhost:" + p, 200}, {"LocalHost:" + p, 200}, {"[::1]:" + p, 200},
        {"scada-gw:" + p, 200},  {"panel.example:8443", 200},  // a name from the configuration, with its own port
        {"evil.example:" + p, 421}, {"evil.example", 421}, {"localhost", 421}, {"localhost:1", 421},
        {"scada-gw", 421}, {"panel.example:" + p, 421}, {"127.0.0.1.evil.example:" + p, 421},
    };
    for (const Case& c : cases) {
        auto res = httpGet(port_, "/api/ports", {{"Host", c.host}});
        ASSERT_TRUE(res) << c.host;
        EXPECT_EQ(res->status, c.status) << c.host;
        if (c.status == 421) {
            EXPECT_EQ(res->body.find("\"port\""), std::string::npos) << c.host;
            EXPECT_NE(res->body.find("': to reach it by that name, add the name to [web] hosts\"}"), std::string::npos)
                << res->body;
        }
    }
    // The address a connection came to is the server's too.
    EXPECT_TRUE(hostAllowed("192.0.2.7:8080", {}, "192.0.2.7", 8080));
    EXPECT_TRUE(hostAllowed("[fe80::1]:80", {}, "fe80::1", 80));
    EXPECT_TRUE(hostAllowed("192.0.2.7", {}, "192.0.2.7", 80));
    EXPECT_FALSE(hostAllowed("192.0.2.7", {}, "192.0.2.7", 8080));
    EXPECT_FALSE(hostAllowed("", {"localhost:80"}, "127.0.0.1", 80));
}

// A socket that asks for the stream and never reads what comes.
int stalledStreamClient(int port) {
    int fd = test::connectLoopback(port);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (fd < 0 || !test::sendAll(fd, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n")) return -1;
    return fd;
}

TEST_F(WebEndpoints, AStalledBrowserIsDroppedWithoutHoldingUpThePublisher) {
    int fd = stalledStreamClient(port_);
    ASSERT_GE(fd, 0);
    while (view_->streamClients() == 0) std::this_thread::sleep_for(1ms);
    // Far more than its limit and the socket buffers hold; every call returns
    // at once (a publisher that waited on the client would hang here).
    std::vector<std::uint8_t> frame(1000, 0x55);
    for (auto until = std::chrono::steady_clock::now() + 20s;
         view_->droppedClients() == 0 && std::chrono::steady_clock::now() < until;) {
        for (std::size_t i = 0; i < kWebTrafficKept; ++i) view_->listener().traced(*ports_.a, {Clock::now(), "A", "RX", frame});
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(view_->droppedClients(), 1u);
    ::close(fd);
    // The browser opens the stream again and starts with a snapshot.
    std::string got = test::httpStream(port_, "/api/events", [](const std::string& sofar) {
        return sofar.find("event: snapshot") == std::string::npos;
    });
    EXPECT_NE(got.find("event: snapshot"), std::string::npos);
}

// Header lines without end: the server reads no more than its limit and
// closes; the sender cannot make it hold more.
TEST_F(WebEndpoints, AHeaderFloodIsCutOff) {
    std::atomic<std::size_t> sentTotal {0};
    std::vector<std::thread> floods;
    std::atomic<std::size_t> cutOff {0};
    for (int k = 0; k < 4; ++k)
        floods.emplace_back([&] {
            int fd = test::connectLoopback(port_);
            int small = 16 * 1024;
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            std::size_t sent = 0;
            bool open = test::sendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n");
            const std::string line = "X-Filler: " + std::string(100, 'f') + "\r\n";
            while (open && sent < (64u << 20)) {
                open = test::sendAll(fd, line);
                if (open) sent += line.size();
            }
            if (!open) ++cutOff;
            sentTotal += sent;
            ::close(fd);
        });
    for (auto& t : floods) t.join();
    EXPECT_EQ(cutOff.load(), 4u);
    EXPECT_LT(sentTotal.load(), 4u * (8u << 20)) << "the server went on taking header lines";
    // One head just past the limit is answered 431.
    int fd = test::connectLoopback(port_);
    ASSERT_TRUE(test::sendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(17 * 1024, 'x')));
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 431 ", 0), 0u) << answer;
    EXPECT_EQ(httpGet(port_, "/api/ports")->status, 200);
}

// Connections that trickle their request head are closed at the deadline, and
// when they fill the cap, the oldest of them makes room: the page stays served.
TEST_F(WebEndpoints, SlowClientsDoNotLockThePageOut) {
    WebSettings settings;
    settings.http.connections = 8;
    settings.http.requestDeadline = 400ms;
    start(settings);
    std::vector<int> slow;
    for (int k = 0; k < 24; ++k) {
        int fd = test::connectLoopback(port_);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(test::sendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nX-Slow: 1\r\n"));
        slow.push_back(fd);
    }
    auto ports = httpGet(port_, "/api/ports");
    ASSERT_TRUE(ports);
    EXPECT_EQ(ports->status, 200);
    EXPECT_LE(view_->connections(), 8u);
    // Each slow connection ends: made room for a newer one, or out of time.
    char c;
    for (int fd : slow) {
        EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "a connection without a whole request head stayed open";
        ::close(fd);
    }
    // An idle keep-alive connection ends too.
    int idle = test::connectLoopback(port_);
    EXPECT_EQ(::recv(idle, &c, 1, 0), 0);
    ::close(idle);
}


// Clients that ask for the page over and over on one connection and never
// read fill every place, blocked writing; a browser still gets the page.
TEST_F(WebEndpoints, ClientsThatDoNotReadDoNotLockThePageOut) {
    WebSettings settings;
    settings.http.connections = 8;
    start(settings);
    std::vector<int> stuck;
    for (int k = 0; k < 16; ++k) {
        int fd = test::neverReadingClient(port_, "/", 200);
        if (fd >= 0) stuck.push_back(fd);
    }
    for (auto until = std::chrono::steady_clock::now() + 20s;
         !test::allAnsweredOrClosed(stuck) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(test::allAnsweredOrClosed(stuck));
    std::this_thread::sleep_for(300ms);
    for (int k = 0; k < 3; ++k) {
        auto page = httpGet(port_, "/");
        ASSERT_TRUE(page) << "fetch " << k;
        EXPECT_EQ(page->status, 200);
        EXPECT_EQ(httpGet(port_, "/api/ports")->status, 200);
    }
    EXPECT_LE(view_->connections(), 8u);
    for (int fd : stuck) ::close(fd);
}

}  // namespace
}  // namespace vxhost
