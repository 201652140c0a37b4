// The web view on a polling session: the test plug-in over a real
// pseudo-terminal, polled by the poller, a write from the view carried out
// on the port's thread between polls.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>

#include "config.h"
#include "http_client.h"
#include "poller.h"
#include "pty_peer.h"
#include "session.h"
#include "host_run.h"
#include "output.h"
#include "web_face.h"

namespace vxhost {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(WebSession, ShowsThePollsAndRunsAWriteBetweenThem) {
    test::TestDevice device;
    std::ostringstream out, err;
    Output output(out, err, OutputMode::Text, false);
    // Time-outs of 3 s: the plug-in counts whole seconds of the clock, and a
    // 1 s limit could end an exchange that starts as a second turns over.
    HostConfig c = parseConfig("[port A]\nplugin = " VXHOST_TEST_PLUGIN_A "\nline = " + device.path() +
                                   " 9600 8N1\nno = 1\nMAX_TIME_OUT_READ = 3\nMAX_TIME_OUT_WRITE = 3\n"
                                   "web_writes = yes\nscanMethod = 0,0,M,1,0,Q,0,0,0,6,0,0,0\n",
                               "test.conf");
    resolvePlugins(c, "/");
    Session session(c, output);
    HostRun run(output);
    run.setPorts(session.ports());
    WebFace web(run, ":0");
    ASSERT_TRUE(session.openLines(true));
    session.start();
    StopSource stop;
    PollSummary summary;
    std::thread poller([&] { summary = runPolling(session.ports(), {0, 50ms}, output, stop); });

    const int port = web.view().port();
    json ports;
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        auto res = test::httpGet(port, "/api/ports");
        if (res && res->status == 200) ports = json::parse(res->body);
        if (!ports.empty() && ports[0].at("methods")[0].at("ok").get<long>() >= 2) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(ports.empty());
    EXPECT_GE(ports[0].at("methods")[0].at("ok").get<long>(), 2) << ports.dump();
    EXPECT_EQ(ports[0].at("line").at("open"), true);
    EXPECT_EQ(ports[0].at("writes"), true);

    auto res = test::httpRequest(port, "POST", "/api/ports/A/write", {{"X-Vxhost-Token", web.view().token()}},
                                 R"({"write":"word","station":1,"address":5,"value":77})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(json::parse(res->body).at("result"), 1) << res->body;
    // The test device takes a write without answering: it may set the register a moment later.
    for (auto until = std::chrono::steady_clock::now() + 2s; device.reg(5) != 77 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(device.reg(5), 77);

    // The next polls read the written register back, and nothing failed on the way.
    json values;
    bool readBack = false;
    for (auto until = std::chrono::steady_clock::now() + 5s; !readBack && std::chrono::steady_clock::now() < until;) {
        values = json::parse(test::httpGet(port, "/api/ports/A/values")->body);
        for (const json& v : values.at("values"))
            if (v.at("address") == 5 && v.at("value") == 77) readBack = true;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(readBack) << values.dump();
    stop.request();
    poller.join();
    EXPECT_EQ(summary.failed, 0);
    EXPECT_NE(out.str().find("port A: write-word station 1 address 5 (0x0005) value 77"), std::string::npos) << out.str();
}

// Served on every address: the messages name an address a browser elsewhere
// reaches (and the view answers there) and 127.0.0.1, and warn that nothing
// is encrypted.
TEST(WebSession, AViewOnEveryAddressIsNamedWhereItIsReachedAndWarnsOfNoTls) {
    std::ostringstream out, err;
    Output output(out, err, OutputMode::Text, false);
    HostRun run(output);
    std::optional<WebFace> web(std::in_place, run, "0.0.0.0:0");
    const int port = web->view().port();
    const std::string p = std::to_string(port);
    const std::string text = err.str();
    const std::string head = "vxhost: web view at http://";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    const std::string host = text.substr(head.size(), text.find(":" + p + "/\n") - head.size());
    EXPECT_NE(host, "0.0.0.0") << text;
    EXPECT_NE(text.find("\nvxhost: web view also at http://127.0.0.1:" + p + "/ on this machine\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nvxhost: warning: the web view is served beyond loopback without TLS: "), std::string::npos) << text;

    // The address named answers, its Host header and all.
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::inet_pton(AF_INET, host.c_str(), &to.sin_addr), 1) << "0.0.0.0 is named by an IPv4 address: " << host;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << std::strerror(errno);
    ASSERT_TRUE(test::sendAll(fd, "GET /api/ports HTTP/1.1\r\nHost: " + host + ":" + p + "\r\nConnection: close\r\n\r\n"));
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
    web.reset();

    std::ostringstream quiet;
    Output loopback(out, quiet, OutputMode::Text, false);
    HostRun loopbackRun(loopback);
    WebFace local(loopbackRun, "127.0.0.1:0");
    EXPECT_EQ(quiet.str(), "vxhost: web view at http://127.0.0.1:" + std::to_string(local.view().port()) +
                               "/\nvxhost: web view is read-only (no port has web_writes = yes)\n");
}

}  // namespace
}  // namespace vxhost
