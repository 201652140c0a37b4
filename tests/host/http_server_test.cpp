// The faces' HTTP server against what hostile clients send: trailer fields
// past the head's limit, a handler that throws on a request, two Host
// headers, pipelined requests of a client that reads no answers, clients that
// hold every place, and the metrics server (--metrics) under the same clients.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <atomic>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "http_client.h"

#include "http_server.h"
#include "host_run.h"
#include "metrics_server.h"
#include "output.h"

namespace vxhost {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;

// Sends raw bytes on a new connection, shuts its sending side and reads
// until the server closes: every answer, as one text.
std::string exchangeRaw(int port, const std::string& bytes) {
    int fd = test::connectLoopback(port);
    if (fd < 0) return {};
    std::string text;
    if (test::sendAll(fd, bytes)) {
        ::shutdown(fd, SHUT_WR);
        char buf[16384];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

int statusOf(const std::string& answer) {
    return answer.rfind("HTTP/1.1 ", 0) == 0 && answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

// Bytes that came to a socket and wait there to be read.
int waiting(int fd) {
    int n = 0;
    ::ioctl(fd, FIONREAD, &n);
    return n;
}

// A server on a free loopback port with a few routes of its own.
class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }
    void TearDown() override { stop(); }

    // The streams are let go on the server's thread, before it ends.
    void stop() {
        if (!server_) return;
        std::promise<void> done;
        if (server_->poster()([&] {
                streams_.clear();
                done.set_value();
            }))
            done.get_future().wait();
        server_.reset();
    }

    void start(HttpLimits limits) {
        stop();
        server_ = std::make_unique<HttpServer>("--test", "127.0.0.1", 0, limits, std::vector<std::string> {}, "");
        server_->get("/headers", [](const std::shared_ptr<HttpExchange>& ex) {
            std::string names;
            for (const auto& [name, value] : ex->request().headers) names += name + ";";
            ex->respond({200, "text/plain", names + "|" + ex->request().body, {}});
        });
        server_->post("/headers", [](const std::shared_ptr<HttpExchange>& ex) {
            ex->respond({200, "text/plain", "|" + ex->request().body, {}});
        });
        server_->get("/big", [this](const std::shared_ptr<HttpExchange>& ex) {
            ++answered_;
            ex->respond({200, "text/plain", std::string(4096, 'b'), {}});
        });
        server_->get("/throw", [](const std::shared_ptr<HttpExchange>&) { throw std::length_error("field value too large"); });
        server_->get("/stream", [this](const std::shared_ptr<HttpExchange>& ex) {
            if (auto s = ex->openStream(": open\n\n")) streams_.push_back(std::move(s));
        });
        server_->start();
        port_ = server_->port();
    }

    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

    std::unique_ptr<HttpServer> server_;
    int port_ = 0;
    std::atomic<int> answered_ {0};
    std::vector<std::shared_ptr<HttpStream>> streams_;  // the server's thread only
};

// The trailer fields of a chunked body count towards the head's limit: the
// field that once ended the process is answered 431, and the server goes on.
TEST_F(HttpServerTest, TrailerFieldsAreBoundedByTheHeadLimit) {
    const std::string head = "GET /headers HTTP/1.1\r\n" + host() + "Transfer-Encoding: chunked\r\n\r\n";
    struct Case {
        std::string body;
        int status;
    };
    const Case cases[] {
        {"0\r\nX-T: " + std::string(65535, 'y') + "\r\n\r\n", 431},
        {"0\r\nX-T: " + std::string(65000, 'y') + "\r\n\r\n", 431},
        {"0\r\nX-T: " + std::string(300000, 'y') + "\r\n\r\n", 431},  // more than the server reads ahead
        {"0\r\n" + std::string(30, 'X') + ": " + std::string(9000, 'y') + "\r\nX-U: " + std::string(9000, 'y') + "\r\n\r\n", 431},
        {"3\r\nabc\r\n0\r\nX-T: kept out\r\nHost: other.example\r\n\r\n", 200},
    };
    for (const Case& c : cases) {
        std::string answer = exchangeRaw(port_, head + c.body);
        EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 200);
        if (c.status == 200) {
            // The trailer's fields are not among the request's headers.
            EXPECT_NE(answer.find("\r\n\r\nHost;Transfer-Encoding;|abc"), std::string::npos) << answer;
        }
    }
    EXPECT_EQ(server_->faults(), 0u);
    EXPECT_EQ(test::httpGet(port_, "/headers")->status, 200);
}

// What a request makes the server's code throw closes its connection, is
// counted, and leaves the server serving.
TEST_F(HttpServerTest, AFaultClosesOnlyItsConnection) {
    EXPECT_EQ(exchangeRaw(port_, "GET /throw HTTP/1.1\r\n" + host() + "\r\n"), "");
    EXPECT_EQ(server_->faults(), 1u);
    EXPECT_EQ(test::httpGet(port_, "/headers")->status, 200);
    EXPECT_TRUE(eventually([&] { return server_->connections() == 0; }));
}

TEST_F(HttpServerTest, ARequestHasOneHostHeader) {
    const std::string good = host();
    struct Case {
        std::string hosts;
        int status;
    };
    const Case cases[] {
        {good, 200},
        {good + "Host: evil.example\r\n", 400},
        {"Host: evil.example\r\n" + good, 400},
        {good + good, 400},
        {"", 400},
    };
    for (const Case& c : cases) {
        std::string answer = exchangeRaw(port_, "GET /headers HTTP/1.1\r\n" + c.hosts + "Connection: close\r\n\r\n");
        EXPECT_EQ(statusOf(answer), c.status) << c.hosts << answer;
    }
}

// Requests sent one after another on a connection are answered in turn, a
// body read by its length or in chunks.
TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInTurn) {
    std::string requests = "POST /headers HTTP/1.1\r\n" + host() + "Content-Length: 3\r\n\r\none" +
                           "POST /headers HTTP/1.1\r\n" + host() + "Transfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n" +
                           "GET /nothing HTTP/1.1\r\n" + host() + "\r\n" + "POST /headers HTTP/1.1\r\n" + host() +
                           "Content-Length: 5\r\nConnection: close\r\n\r\nthree";
    std::string answers = exchangeRaw(port_, requests);
    std::size_t one = answers.find("\r\n\r\n|one");
    std::size_t two = answers.find("\r\n\r\n|two");
    std::size_t missing = answers.find("no such page: /nothing");
    std::size_t three = answers.find("\r\n\r\n|three");
    ASSERT_NE(three, std::string::npos) << answers;
    EXPECT_LT(one, two);
    EXPECT_LT(two, missing);
    EXPECT_LT(missing, three);
}

// A client that sends many requests and reads no answer gets no next answer
// made while the last one has not gone; once it reads, every one comes, in turn.
TEST_F(HttpServerTest, AClientThatDoesNotReadIsNotAnsweredAhead) {
    int fd = test::neverReadingClient(port_, "/big", 200);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(eventually([&] { return waiting(fd) > 0; }));
    std::this_thread::sleep_for(300ms);  // time to answer ahead, if it would
    EXPECT_LE(answered_.load(), 2);
    std::size_t got = 0;
    std::string tail;
    char buf[16384];
    while (got < 200u * 4096u) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << "after " << got << " bytes of answers";
        tail.append(buf, static_cast<std::size_t>(n));
        for (std::size_t at; (at = tail.find("\r\n\r\n")) != std::string::npos;) {
            got += 4096;
            tail.erase(0, std::min(tail.size(), at + 4 + 4096));
        }
    }
    EXPECT_EQ(answered_.load(), 200);
    ::close(fd);
}

// Never-reading clients fill every place, stuck writing their answers; a new
// client makes room and is answered.
TEST_F(HttpServerTest, ClientsThatDoNotReadMakeRoomForNewOnes) {
    HttpLimits limits;
    limits.connections = 8;
    start(limits);
    std::vector<int> stuck;
    for (int k = 0; k < 16; ++k) {
        int fd = test::neverReadingClient(port_, "/big", 1000);
        if (fd >= 0) stuck.push_back(fd);
    }
    ASSERT_TRUE(eventually([&] { return test::allAnsweredOrClosed(stuck); }));
    std::this_thread::sleep_for(300ms);
    for (int k = 0; k < 5; ++k) {
        auto answer = test::httpGet(port_, "/headers");
        ASSERT_TRUE(answer) << "request " << k;
        EXPECT_EQ(answer->status, 200);
    }
    EXPECT_LE(server_->connections(), 8u);
    for (int fd : stuck) ::close(fd);
}

// Event streams take no more than their share of the places: the rest is
// kept for new clients, which are answered with every stream open.
TEST_F(HttpServerTest, StreamsLeaveAShareOfThePlacesToNewClients) {
    HttpLimits limits;
    limits.connections = 8;
    start(limits);
    std::vector<int> open;
    int refused = 0;
    for (int k = 0; k < 8 && refused == 0; ++k) {
        int fd = test::connectLoopback(port_);
        ASSERT_TRUE(test::sendAll(fd, "GET /stream HTTP/1.1\r\n" + host() + "\r\n"));
        char buf[512];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        if (statusOf(std::string(buf, static_cast<std::size_t>(n))) == 503)
            ++refused;
        open.push_back(fd);
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(open.size(), 7u);  // six streams, then the one refused
    for (int k = 0; k < 4; ++k) EXPECT_EQ(test::httpGet(port_, "/headers")->status, 200);
    for (int fd : open) ::close(fd);
}

// --metrics: never-reading clients that pipeline scrapes do not keep a
// scrape out, a name not in [web] hosts is answered with where to add it,
// and a port in use is reported under the option's name.
TEST(MetricsServer, ScrapesGetThroughClientsThatDoNotRead) {
    std::ostringstream out, err;
    Output output(out, err, OutputMode::Text, false);
    HostRun run(output);  // a run without ports
    MetricsServer server({"127.0.0.1", 0}, {}, run);
    int port = std::stoi(server.url().substr(server.url().rfind(':') + 1));
    std::vector<int> stuck;
    for (int k = 0; k < 16; ++k) {
        int fd = test::neverReadingClient(port, "/metrics", 4000);
        if (fd >= 0) stuck.push_back(fd);
    }
    ASSERT_TRUE(eventually([&] { return test::allAnsweredOrClosed(stuck); }));
    std::this_thread::sleep_for(300ms);
    for (int k = 0; k < 5; ++k) {
        auto scrape = test::httpGet(port, "/metrics");
        ASSERT_TRUE(scrape) << "scrape " << k;
        EXPECT_EQ(scrape->status, 200);
        EXPECT_NE(scrape->body.find("vxhost_polls_total"), std::string::npos);
    }
    for (int fd : stuck) ::close(fd);
    // A name it does not know: the answer says what would make it known.
    auto foreign = test::httpGet(port, "/metrics", {{"Host", "prometheus-gw:" + std::to_string(port)}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 421);
    EXPECT_EQ(foreign->body, "{\"error\":\"this server does not answer for the host 'prometheus-gw:" + std::to_string(port) +
                                 "': to reach it by that name, add the name to [web] hosts\"}");

    try {
        MetricsServer second({"127.0.0.1", port}, {}, run);
        FAIL() << "a port in use was bound";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("--metrics: cannot listen on 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u)
            << e.what();
    }
}

}  // namespace
}  // namespace vxhost
