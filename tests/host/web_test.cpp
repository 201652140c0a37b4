// The web view's pieces: what it keeps of a run, the bounded event streams,
// the write token, the --http address and the write body; then the endpoints
// over HTTP against a view fed by hand and a writer that records.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>

#include "vx_protocol.h"
#include "web_state.h"
#include "web_streams.h"
#include "web_token.h"
#include "web_view.h"

namespace vxhost {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::vector<WebPortInfo> twoPorts() {
    WebPortInfo a {"A", 1, "Driver", "/dev/pts/1", true, {{0, "Meter", 1, "DATA"}, {1, "Meter", 1, "STATUS"}}, {}};
    WebPortInfo b {"B", 2, "Driver", "/dev/pts/2", false, {{0, "Other", 7, "DATA"}}, {}};
    return {a, b};
}

PollReport poll(const std::string& port, int method, long cycle, int result, std::vector<ValueChange> changes = {},
                std::string error = {}) {
    PollReport p;
    p.port = port;
    p.method = method;
    p.cycle = cycle;
    p.result = result;
    p.error = std::move(error);
    p.changes = std::move(changes);
    p.start = Clock::now();
    return p;
}

ValueChange word(int address, std::uint64_t v) { return {ValueKind::Word, address, Value {v}}; }

// (buffer, address) -> (value, changed) of a values document.
std::map<std::pair<std::string, int>, std::pair<json, bool>> cellsOf(const json& values) {
    std::map<std::pair<std::string, int>, std::pair<json, bool>> cells;
    for (const json& v : values.at("values"))
        cells[{v.at("buffer"), v.at("address")}] = {v.at("value"), v.at("changed").get<bool>()};
    return cells;
}

TEST(WebState, CountsResultsAndKeepsTheLastErrorText) {
    WebState s(twoPorts());
    s.applyPoll(poll("A", 0, 1, VX_RESULT_DONE));
    s.applyPoll(poll("A", 1, 1, VX_RESULT_ERROR, {}, "Station 5 answered, want 6."));
    s.applyPoll(poll("A", 0, 2, VX_RESULT_TIMEOUT));
    s.applyPoll(poll("A", 1, 2, VX_RESULT_ERROR, {}, "Illegal data address"));
    s.applyPoll(poll("nobody", 0, 9, VX_RESULT_DONE));  // not a port of the run: ignored
    s.applyPoll(poll("A", 7, 9, VX_RESULT_DONE));       // no such scan method: ignored
    s.applyLine({"A", false, "read: Input/output error"});
    json ports = json::parse(dumpJson(s.portsJson()));
    const json& a = ports.at(0);
    EXPECT_EQ(a.at("cycle"), 2);
    EXPECT_EQ(a.at("line"), json({{"open", false}, {"text", "read: Input/output error"}}));
    EXPECT_EQ(a.at("methods").at(0).at("result"), 1001);
    EXPECT_EQ(a.at("methods").at(0).at("meaning"), "time-out");
    EXPECT_EQ(a.at("methods").at(0).at("error"), nullptr);
    EXPECT_EQ(a.at("methods").at(0).at("ok"), 1);
    EXPECT_EQ(a.at("methods").at(0).at("failed"), 1);
    EXPECT_EQ(a.at("methods").at(1).at("error"), "Illegal data address");
    EXPECT_EQ(a.at("methods").at(1).at("failed"), 2);
    // A port not polled yet shows no result and no line.
    const json& b = ports.at(1);
    EXPECT_EQ(b.at("methods").at(0).at("result"), nullptr);
    EXPECT_EQ(b.at("line"), nullptr);
    EXPECT_EQ(b.at("writes"), false);
}

TEST(WebState, MarksTheCellsThatChangedInTheLatestPollOfTheirMethod) {
    WebState s(twoPorts());
    s.applyPoll(poll("A", 0, 1, VX_RESULT_DONE, {word(0, 10), word(1, 11)}));
    s.applyPoll(poll("A", 1, 1, VX_RESULT_DONE, {word(100, 5)}));
    // Cycle 2: method 0 changes only WORD[1]; method 1 has not run yet.
    s.applyPoll(poll("A", 0, 2, VX_RESULT_DONE, {word(1, 12)}));
    auto cells = cellsOf(*s.valuesJson("A"));
    EXPECT_EQ(cells.at({"WORD", 0}), std::make_pair(json(10), false));
    EXPECT_EQ(cells.at({"WORD", 1}), std::make_pair(json(12), true));
    EXPECT_EQ(cells.at({"WORD", 100}), std::make_pair(json(5), true));  // changed in its method's latest poll
    // Method 1 runs in cycle 2 and changes nothing; a failed poll of method 0 unmarks its cells.
    s.applyPoll(poll("A", 1, 2, VX_RESULT_DONE));
    s.applyPoll(poll("A", 0, 3, VX_RESULT_TIMEOUT));
    cells = cellsOf(*s.valuesJson("A"));
    EXPECT_FALSE(cells.at({"WORD", 1}).second);
    EXPECT_FALSE(cells.at({"WORD", 100}).second);
    EXPECT_EQ(cells.at({"WORD", 1}).first, 12);  // the value stays
    EXPECT_FALSE(s.valuesJson("C"));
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

TEST(WebState, TrafficFrameInHexAndAscii) {
    const std::uint8_t bytes[] {0x21, 0x30, 0x0D, 0x0A, 0x7F, 0x41};
    json j = json::parse(dumpJson(webTraceJson({Clock::now(), "B", "RX", bytes})));
    EXPECT_EQ(j.at("hex"), "21 30 0D 0A 7F 41");
    EXPECT_EQ(j.at("ascii"), "!0...A");
    EXPECT_EQ(j.at("direction"), "RX");
    // The snapshot keeps only the latest frames.
    WebState s(twoPorts());
    for (std::size_t i = 0; i < kWebTrafficKept + 5; ++i) s.applyTrace(json {{"n", i}});
    json traffic = json::parse(dumpJson(s.snapshotJson())).at("traffic");
    ASSERT_EQ(traffic.size(), kWebTrafficKept);
    EXPECT_EQ(traffic.front().at("n"), 5);
}

TEST(WebStreams, AClientThatFallsBehindIsDroppedAndTheOthersKeepTheirEvents) {
    EventStreams streams({.clients = 2, .events = 3, .bytes = 1 << 20});
    auto slow = streams.open();
    auto reader = streams.open();
    EXPECT_EQ(streams.open(), nullptr);  // the limit of clients
    for (int i = 0; i < 3; ++i) streams.publish("e" + std::to_string(i));
    auto got = streams.take(*reader, 0ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<std::string> {"e0", "e1", "e2"}));
    streams.publish("e3");  // does not fit the slow client's queue
    EXPECT_FALSE(streams.take(*slow, 0ms));
    EXPECT_EQ(streams.dropped(), 1u);
    EXPECT_EQ(*streams.take(*reader, 0ms), std::vector<std::string> {"e3"});
    EXPECT_TRUE(streams.take(*reader, 0ms)->empty());  // a quiet wait
    EXPECT_NE(streams.open(), nullptr);                 // the dropped client's place is free again
    streams.shutdown();
    EXPECT_FALSE(streams.take(*reader, 1s));
    EXPECT_EQ(streams.open(), nullptr);
}

TEST(WebStreams, TheByteLimitDropsToo) {
    EventStreams streams({.clients = 1, .events = 100, .bytes = 10});
    auto c = streams.open();
    streams.publish(std::string(20, 'x'));  // one event larger than the limit is still taken
    streams.publish("y");
    EXPECT_FALSE(streams.take(*c, 0ms));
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

// The rules and their refusals are every face's (write_faces_test.cpp); here
// that the body reaches the request whole.
TEST(WebWrite, BodyBecomesTheRequest) {
    const WriteTarget plain {"Test Driver A", false};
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
    void SetUp() override {
        WebSettings settings;
        settings.streams = {.clients = 4, .events = 64, .bytes = 1 << 20};
        settings.ping = 200ms;
        settings.writeWait = 5s;
        view_ = std::make_unique<WebView>(
            twoPorts(),
            [this](const std::string& port, const WebWriteRequest& w) {
                std::lock_guard lock(mutex_);
                writes_.emplace_back(port, w);
                std::promise<WriteReport> done;
                WriteReport refused;
                refused.port = port;
                refused.what = "write-bit station 1";
                refused.operation = WriteOperation::Bit;
                refused.result = VX_RESULT_ERROR;
                refused.error = "Relay 7 is locked";
                done.set_value(refused);
                return done.get_future();
            },
            settings);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", view_->port());
        client_->set_read_timeout(5, 0);
    }

    std::size_t writes() {
        std::lock_guard lock(mutex_);
        return writes_.size();
    }

    std::unique_ptr<WebView> view_;
    std::unique_ptr<httplib::Client> client_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, WebWriteRequest>> writes_;
};

TEST_F(WebEndpoints, PageAndJsonDocuments) {
    EXPECT_EQ(view_->url(), "http://127.0.0.1:" + std::to_string(view_->port()) + "/");
    view_->lineChanged({"A", true, "/dev/pts/1"});
    view_->pollDone(poll("A", 0, 1, VX_RESULT_DONE, {word(0, 2300), word(1, 2310)}));
    auto page = client_->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("new EventSource(\"/api/events\")"), std::string::npos);

    auto ports = client_->Get("/api/ports");
    ASSERT_TRUE(ports);
    EXPECT_EQ(ports->status, 200);
    EXPECT_EQ(ports->get_header_value("Content-Type"), "application/json");
    json p = json::parse(ports->body);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].at("port"), "A");
    EXPECT_EQ(p[0].at("line").at("open"), true);
    EXPECT_EQ(p[0].at("methods")[0].at("ok"), 1);

    auto values = client_->Get("/api/ports/A/values");
    ASSERT_TRUE(values);
    EXPECT_EQ(values->status, 200);
    auto cells = cellsOf(json::parse(values->body));
    EXPECT_EQ(cells.at({"WORD", 1}), std::make_pair(json(2310), true));

    auto missing = client_->Get("/api/ports/Z/values");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(json::parse(missing->body).at("error"), "no port named 'Z'");
}

TEST_F(WebEndpoints, StreamStartsWithTheSnapshotThenFollowsTheRun) {
    view_->pollDone(poll("A", 0, 1, VX_RESULT_DONE, {word(0, 1)}));
    std::string got;
    std::atomic<bool> published {false};
    std::thread publisher([&] {
        // Published once the stream is open, so it must come after the snapshot.
        while (view_->streamClients() == 0) std::this_thread::sleep_for(1ms);
        view_->pollDone(poll("A", 0, 2, VX_RESULT_DONE, {word(0, 2)}));
        const std::uint8_t bytes[] {0x51, 0x01};
        view_->traced({Clock::now(), "A", "TX", bytes});
        published = true;
    });
    auto res = client_->Get("/api/events", [&](const char* data, std::size_t n) {
        got.append(data, n);
        return got.find("event: trace") == std::string::npos;  // stop reading after the frame
    });
    publisher.join();
    auto snapshot = got.find("event: snapshot\n");
    auto pollAt = got.find("event: poll\n");
    ASSERT_NE(snapshot, std::string::npos) << got;
    ASSERT_NE(pollAt, std::string::npos) << got;
    EXPECT_LT(snapshot, pollAt);
    EXPECT_EQ(got.rfind("retry: ", 0), 0u);
    // The snapshot holds the value as it was; the poll record the new one.
    std::string snapData = got.substr(snapshot + 22, got.find('\n', snapshot + 22) - snapshot - 22);
    EXPECT_EQ(json::parse(snapData).at("ports")[0].at("values")[0].at("value"), 1);
    EXPECT_NE(got.find("\"values\":[{\"buffer\":\"WORD\",\"address\":0,\"value\":2}]"), std::string::npos) << got;
    EXPECT_NE(got.find("\"hex\":\"51 01\""), std::string::npos) << got;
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
    };
    for (const Case& c : refused) {
        httplib::Headers headers;
        if (!c.token.empty()) headers.emplace("X-Vxhost-Token", c.token);
        auto res = client_->Post(("/api/ports/" + c.port + "/write").c_str(), headers, c.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << c.port << " " << c.token << " " << res->body;
        EXPECT_TRUE(json::parse(res->body).contains("error"));
    }
    EXPECT_EQ(writes(), 0u);

    auto res = client_->Post("/api/ports/A/write", {{"X-Vxhost-Token", token}}, good, "application/json");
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

// A socket that asks for the stream and never reads what comes.
int stalledStreamClient(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    std::string req = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) return -1;
    return fd;
}

TEST_F(WebEndpoints, AStalledBrowserIsDroppedWithoutHoldingUpThePublisher) {
    int fd = stalledStreamClient(view_->port());
    ASSERT_GE(fd, 0);
    while (view_->streamClients() == 0) std::this_thread::sleep_for(1ms);
    // Far more than its queue and the socket buffers hold; every call returns
    // at once (a publisher that waited on the client would hang here).
    std::vector<std::uint8_t> frame(1000, 0x55);
    for (int i = 0; i < 2000 && view_->droppedClients() == 0; ++i) view_->traced({Clock::now(), "A", "RX", frame});
    EXPECT_EQ(view_->droppedClients(), 1u);
    ::close(fd);
    // The browser opens the stream again and starts with a snapshot.
    std::string got;
    client_->Get("/api/events", [&](const char* data, std::size_t n) {
        got.append(data, n);
        return got.find("event: snapshot") == std::string::npos;
    });
    EXPECT_NE(got.find("event: snapshot"), std::string::npos);
}

}  // namespace
}  // namespace vxhost
