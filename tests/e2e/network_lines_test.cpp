// vxhost's network lines: every plug-in through ser2net (a real terminal
// server, raw TCP and RFC 2217) in front of vxsim on a pseudo-terminal, the
// settings negotiation as ser2net carries it out on the device, ser2net
// stopped and started again; and servers that misbehave: one that accepts
// and never answers, one that closes at once, one that sets other settings.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "json_lines.h"
#include "host_fixture.h"

namespace vxhost::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* const kSer2net = "/usr/sbin/ser2net";

// A TCP port of loopback that nothing listens on now.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Whether something listens on 127.0.0.1:port (from the kernel's table: a
// probing connection would open ser2net's device).
bool listening(int port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    for (std::string line; std::getline(table, line);) {
        std::istringstream row(line);
        std::string slot, address, remote, state;
        row >> slot >> address >> remote >> state;
        if (address == local && state == "0A") return true;
    }
    return false;
}

// ser2net with connections from TCP ports of loopback to one device, one
// per accepter ("telnet(rfc2217),tcp" or "tcp"); with `kick`, a new client of
// a port takes it from the one before, else it is turned away.
class Ser2net {
public:
    Ser2net(const fs::path& dir, const std::string& device, const std::string& accepter)
        : Ser2net(dir, device, std::vector<std::string> {accepter}, true) {}
    Ser2net(const fs::path& dir, const std::string& device, const std::vector<std::string>& accepters, bool kick)
        : dir_(dir) {
        std::ofstream yaml(dir / "ser2net.yaml");
        for (const std::string& accepter : accepters) {
            ports_.push_back(freePort());
            yaml << "connection: &vx" << ports_.size() << "\n  accepter: " << accepter << ",127.0.0.1," << ports_.back()
                 << "\n  connector: serialdev," << device << ",9600n81,local\n"
                 << (kick ? "  options:\n    kickolduser: true\n" : "");
        }
    }
    ~Ser2net() { stop(); }
    int port(std::size_t i = 0) const { return ports_.at(i); }
    bool start() {
        process_ = std::make_unique<Running>(kSer2net,
                                             std::vector<std::string> {"-n", "-c", (dir_ / "ser2net.yaml").string(), "-P",
                                                                       (dir_ / "ser2net.pid").string()},
                                             (dir_ / ("ser2net" + std::to_string(++starts_))).string());
        for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
            if (std::all_of(ports_.begin(), ports_.end(), listening)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    void stop() {
        if (!process_) return;
        process_->interrupt(5s);
        process_.reset();
    }

private:
    fs::path dir_;
    std::vector<int> ports_;
    int starts_ = 0;
    std::unique_ptr<Running> process_;
};

// A server of the test's own on a port of loopback: `session` gets every
// client accepted (with accept false it never accepts: the kernel still
// completes the connections, and nothing ever answers).
class FakeServer {
public:
    explicit FakeServer(std::function<void(int)> session, bool accept = true) : session_(std::move(session)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        if (accept) thread_ = std::thread([this] { serve(); });
    }
    ~FakeServer() {
        done_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    void serve() {
        while (!done_) {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            session_(client);
            ::close(client);
        }
    }
    std::function<void(int)> session_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> done_ {false};
    std::thread thread_;
};

class NetworkLines : public HostFixture {
protected:
    NetworkLines() : HostFixture("vxhost-net", "", 40s) {}
    void SetUp() override {
        HostFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fs::exists(kSer2net)) << "ser2net is not installed (scripts/deps.sh installs it)";
    }

    // vxsim <args> on a pseudo-terminal; its path.
    std::string startDevice(const std::vector<std::string>& args) {
        std::vector<std::string> all = args;
        all.insert(all.begin() + 1, "--pty");
        return HostFixture::startDevice(all);
    }
    // One port of the test plug-in on `line`: eight words at address 0, with a
    // read time-out of 1 to 2 s (whole seconds of the clock).
    std::string testPort(const std::string& name, int number, const std::string& line, const std::string& extra = "") {
        return "[port " + name + "]\nplugin = vxtest_a_driver.so\nline = " + line + "\nno = " + std::to_string(number) +
               "\nMAX_TIME_OUT_READ = 2\n" + extra + "scanMethod = 0,0,Dev,1,0,,0,0,0,8,0,0,0\n";
    }
    std::unique_ptr<Running> start(const std::vector<std::string>& args) {
        return std::make_unique<Running>(host_, args, (dir_ / ("vxhost" + std::to_string(++runs_))).string());
    }

    int runs_ = 0;
};

// ---- every plug-in through ser2net, both forms ----------------------------

// One driver: the first port of its demo file, a write, and where a poll
// after it finds what was written (no method: the write's answer only).
struct DriverRow {
    const char* driver;
    std::vector<std::string> write;
    std::string readMethod;  // a scan method added to the demo's, "" for none
    std::string buffer;
    int address;
    double value;
};
struct Form {
    const char* name;
    const char* accepter;
    const char* scheme;
    const char* settings;
};
const Form kForms[] = {
    {"raw", "tcp", "tcp://", ""},
    {"rfc2217", "telnet(rfc2217),tcp", "rfc2217://", " 9600 8N1"},
};

const DriverRow kDrivers[] = {
    // 0xFFFF: a Telnet IAC pair in the request and in the reply.
    {"satec", {"write-word", "--station", "1", "--address", "2", "--value", "65535", "--kind", "COMM"},
     "scanMethod = 3,0,Meter A,1,0,COMM,0,0,300,5,0,0,0", "WORD", 302, 65535},
    {"mag910", {"write-word", "--station", "1", "--address", "0", "--value", "1.5", "--kind", "SCO"},
     "scanMethod = 7,1,Meter A,1,0,SCO,0,0,60,1,0,0,0", "FLOAT", 60, 1.5},
    {"jc2302", {"write-word", "--station", "1", "--address", "5", "--value", "42", "--kind", "DIM"}, "", "WORD", 105, 42},
    {"gmpc2", {"write-bit", "--station", "1", "--address", "0", "--value", "1", "--kind", "CB", "--mode", "0"}, "", "", 0, 0},
};

void PrintTo(const DriverRow& r, std::ostream* os) { *os << r.driver; }
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

// The first [port ...] section of a demo file, its simulator and its text
// with the line replaced (and its point list, beside the demo file, by its path).
struct DemoPort {
    std::vector<std::string> simulator;
    std::string text;
};
DemoPort firstDemoPort(const std::string& driver, const std::string& line, const std::string& extraMethod) {
    std::ifstream in(fs::path(VX_EXAMPLES_DIR) / (driver + "-demo.conf"));
    DemoPort port;
    int sections = 0;
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("[", 0) == 0 && ++sections > 1) break;
        if (sections == 0 || l.empty() || l[0] == '#') continue;
        if (l.rfind("line =", 0) == 0) l = "line = " + line;
        if (l.rfind("points =", 0) == 0) l = "points = " + (fs::path(VX_EXAMPLES_DIR) / l.substr(9)).string();
        if (l.rfind("simulator =", 0) == 0) {
            std::istringstream words(l.substr(11));
            for (std::string w; words >> w;) port.simulator.push_back(w);
        }
        port.text += l + "\n";
    }
    if (!extraMethod.empty()) port.text += extraMethod + "\n";
    return port;
}

class EveryPlugin : public NetworkLines, public ::testing::WithParamInterface<std::tuple<DriverRow, Form>> {};

TEST_P(EveryPlugin, ReadsAndWritesThroughSer2net) {
    const auto& [driver, form] = GetParam();
    ASSERT_TRUE(fs::exists(bin_ / ".." / "plugins" / (std::string(driver.driver) + "_driver.so"))) << driver.driver;
    std::vector<std::string> simulator = firstDemoPort(driver.driver, "-", "").simulator;
    ASSERT_FALSE(simulator.empty());
    std::string pty = startDevice(simulator);
    Ser2net server(dir_, pty, form.accepter);
    ASSERT_TRUE(server.start());
    const std::string line = std::string(form.scheme) + "127.0.0.1:" + std::to_string(server.port()) + form.settings;
    std::string conf = configFile(firstDemoPort(driver.driver, line, driver.readMethod).text);

    std::vector<std::string> write = driver.write;
    write.insert(write.begin() + 1, conf);
    Finished w = vxhost(write);
    EXPECT_EQ(w.exitCode, 0) << w.err << w.out;
    EXPECT_NE(w.out.find(": 1 ok\n"), std::string::npos) << w.out;

    Finished f = vxhost({"poll", conf, "--once", "--json", "--all"});
    EXPECT_EQ(f.exitCode, 0) << f.err << f.out;
    std::vector<Json> records = jsonLines(f.out);
    EXPECT_GE(records.size(), 3u);
    for (const Json& r : records) EXPECT_EQ(r["result"], 1) << r.dump();
    if (!driver.buffer.empty()) {
        bool found = false;
        for (const Json& r : records) {
            auto stored = storedValues(r);
            auto it = stored.find(driver.buffer + "[" + std::to_string(driver.address) + "]");
            if (it == stored.end()) continue;
            found = true;
            EXPECT_EQ(it->second.get<double>(), driver.value) << r.dump();
        }
        EXPECT_TRUE(found) << f.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, EveryPlugin, ::testing::Combine(::testing::ValuesIn(kDrivers), ::testing::ValuesIn(kForms)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).driver) + "_" + std::get<1>(info.param).name;
                         });

// ---- the settings negotiation ---------------------------------------------

// ser2net sets the device to what the port asks and reports it back (a Linux
// pty keeps the speed and the stop bits; it stays at eight bits without
// parity, whatever it is told); a port that names no settings runs with the
// server's own (ser2net's configured 9600n81).
TEST_F(NetworkLines, Ser2netSetsTheDeviceToThePortsSettings) {
    std::string pty = startDevice({"test"});
    Ser2net server(dir_, pty, "telnet(rfc2217),tcp");
    ASSERT_TRUE(server.start());
    const std::string at = "rfc2217://127.0.0.1:" + std::to_string(server.port());

    // Looked at while the connection lasts: ser2net puts the device back as it found it when it closes it.
    auto run = start({"poll", configFile(testPort("dev", 1, at + " 19200 7E2")), "--interval", "100"});
    EXPECT_TRUE(run->waitForErr("port dev: " + at + " connected, the server runs 19200 7E2\n", 10s)) << run->err();
    for (auto until = std::chrono::steady_clock::now() + 10s;
         run->out().find("WORD[0..7] = 3 10 17 24 31 38 45 52\n") == std::string::npos && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(run->out().find("WORD[0..7] = 3 10 17 24 31 38 45 52\n"), std::string::npos) << run->out();
    int fd = ::open(pty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tio {};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B19200));
    EXPECT_EQ(tio.c_cflag & CSTOPB, static_cast<tcflag_t>(CSTOPB));
    EXPECT_EQ(run->interrupt(), 0) << run->err();

    // (The first poll may find the device still holding a part of the last
    // run's request: only the negotiation is looked at here.)
    Finished asked = vxhost({"poll", configFile(testPort("dev", 1, at)), "--once"});
    EXPECT_NE(asked.err.find("port dev: " + at + " connected, the server runs 9600 8N1\n"), std::string::npos) << asked.err;
    EXPECT_NE(asked.out.find("(no 1, Test Driver A, " + at + " server's settings)"), std::string::npos) << asked.out;
}

// ---- ser2net stopped and started again ------------------------------------

class Restart : public NetworkLines, public ::testing::WithParamInterface<Form> {};

TEST_P(Restart, TheLineIsLostReopenedAndPollingResumes) {
    const Form& form = GetParam();
    std::string pty = startDevice({"test"});
    Ser2net server(dir_, pty, form.accepter);
    ASSERT_TRUE(server.start());
    const std::string at = std::string(form.scheme) + "127.0.0.1:" + std::to_string(server.port());
    auto run = start({"poll", configFile(testPort("dev", 1, at + form.settings)), "--interval", "100", "--json"});
    ASSERT_TRUE(run->waitForErr(at + " connected", 10s)) << run->err();
    auto polls = [&] { return occurrences(run->out(), "\"result\":1,"); };
    for (auto until = std::chrono::steady_clock::now() + 10s; polls() < 2 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    server.stop();
    EXPECT_TRUE(run->waitForErr("port dev: " + at + ": connection closed by the server; reopening\n", 10s)) << run->err();
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(run->waitForErr("port dev: " + at + " reopened, connected", 20s)) << run->err();
    int before = polls();
    for (auto until = std::chrono::steady_clock::now() + 10s; polls() < before + 2 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(polls(), before + 2) << run->out();
    run->interrupt();
    std::vector<Json> records = jsonLines(run->out());
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()["result"], 1) << records.back().dump();
    EXPECT_EQ(records.back()["line"], "open");
}

INSTANTIATE_TEST_SUITE_P(Forms, Restart, ::testing::ValuesIn(kForms), [](const auto& info) { return std::string(info.param.name); });

// ---- servers that misbehave -----------------------------------------------

// Accepted and never answered: a raw line opens and its polls time out; an
// RFC 2217 line gives up its negotiation after connect_timeout.  Neither holds
// up the other port of the run, and a stop ends the run at once.
TEST_F(NetworkLines, AServerThatNeverAnswersHoldsUpNothing) {
    FakeServer silent([](int) {}, false);
    Background device((bin_ / "vxsim").string(), {"test", "--tcp", "0"});
    ASSERT_EQ(device.firstLine().rfind("TCP 127.0.0.1:", 0), 0u) << device.firstLine();
    const std::string good = "tcp://" + device.firstLine().substr(4);
    const std::string silentAt = "127.0.0.1:" + std::to_string(silent.port());

    Finished raw = vxhost({"poll", configFile(testPort("dev", 1, "tcp://" + silentAt)), "--count", "2", "--interval", "10"});
    EXPECT_EQ(raw.exitCode, 1) << raw.err;
    EXPECT_EQ(occurrences(raw.out, "1001 time-out"), 2) << raw.out;

    std::string conf = configFile(testPort("good", 1, good) + testPort("mute", 2, "rfc2217://" + silentAt, "connect_timeout = 1\n"));
    Finished negotiation = vxhost({"poll", conf, "--count", "1"});
    EXPECT_EQ(negotiation.exitCode, 1) << negotiation.err;
    EXPECT_NE(negotiation.err.find("port mute: rfc2217://" + silentAt + ": no answer to COM-PORT-OPTION within 1 s\n"),
              std::string::npos)
        << negotiation.err;
    EXPECT_NE(negotiation.out.find("cycle 1  port good"), std::string::npos) << negotiation.out;

    // A negotiation that would wait a minute: the good port polls meanwhile, and SIGINT ends the run.
    auto run = start({"poll", configFile(testPort("good", 1, good) +
                                     testPort("mute", 2, "rfc2217://" + silentAt, "connect_timeout = 60\n")),
                      "--interval", "50"});
    ASSERT_TRUE(run->waitForErr("port good: " + good + " connected", 10s)) << run->err();
    for (auto until = std::chrono::steady_clock::now() + 10s;
         occurrences(run->out(), "cycle 3  port good") == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(occurrences(run->out(), "cycle 3  port good"), 1) << run->out();
    auto interrupted = std::chrono::steady_clock::now();
    run->interrupt(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 2s);
    EXPECT_EQ(occurrences(run->out(), "port mute"), 0) << run->out();
}

// Closed as soon as accepted: the line cannot be opened, with its reason
// (the close itself; on RFC 2217 also the reset that follows when the
// negotiation's bytes were on their way to it), and is tried again.
TEST_F(NetworkLines, AServerThatClosesAtOnceIsALostLine) {
    FakeServer closing([](int) {});
    const std::string at = "127.0.0.1:" + std::to_string(closing.port());
    Finished raw = vxhost({"poll", configFile(testPort("dev", 1, "tcp://" + at)), "--count", "3", "--interval", "500", "--json"});
    EXPECT_EQ(raw.exitCode, 1) << raw.err;
    EXPECT_NE(raw.err.find("port dev: tcp://" + at + ": connection closed by the server\n"), std::string::npos) << raw.err;
    EXPECT_NE(raw.err.find("port dev: tcp://" + at + ": connection closed by the server; still trying\n"), std::string::npos)
        << raw.err;
    for (const Json& r : jsonLines(raw.out)) EXPECT_EQ(r["line"], "lost") << r.dump();

    const std::string why = "(connection closed by the server|connection lost: Connection reset by peer)";
    Finished telnet = vxhost({"poll", configFile(testPort("dev", 1, "rfc2217://" + at)), "--once"});
    EXPECT_EQ(telnet.exitCode, 1) << telnet.err;
    EXPECT_TRUE(std::regex_search(telnet.err, std::regex("port dev: rfc2217://" + at + ": " + why + " during the negotiation\n")))
        << telnet.err;
}

// A terminal server that turns a client away says why in a line of text and
// closes: its words are the line's reason, and none of them reach the
// plug-in as the device's bytes.  ser2net, a raw and an RFC 2217 port on one
// device, the raw port held by another client.
TEST_F(NetworkLines, ABusyServersWordsAreTheLinesReason) {
    std::string pty = startDevice({"test"});
    Ser2net server(dir_, pty, {"tcp", "telnet(rfc2217),tcp"}, false);
    ASSERT_TRUE(server.start());
    int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(server.port(0)));
    ASSERT_EQ(::connect(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    // The device answers it: the other client has the device.
    timeval wait {10, 0};
    ::setsockopt(other, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::uint8_t ask[] {'Q', 1, 1};
    ASSERT_EQ(::send(other, ask, sizeof ask, MSG_NOSIGNAL), 3);
    std::uint8_t answer[2] {};
    std::size_t got = 0;
    for (ssize_t n; got < sizeof answer && (n = ::recv(other, answer + got, sizeof answer - got, 0)) > 0;) got += static_cast<std::size_t>(n);
    ASSERT_EQ(got, 2u);
    EXPECT_EQ(answer[1], 3);

    struct Row {
        std::string line;
        const char* words;
    };
    const Row rows[] {
        {"tcp://127.0.0.1:" + std::to_string(server.port(0)), "Port already in use"},
        {"rfc2217://127.0.0.1:" + std::to_string(server.port(1)), "Port's device already in use"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        Finished f = vxhost({"poll", configFile(testPort("dev", 1, r.line)), "--once", "--json"});
        EXPECT_EQ(f.exitCode, 1) << f.err;
        EXPECT_NE(f.err.find("port dev: " + r.line + ": closed by the server: «" + r.words + "»\n"), std::string::npos) << f.err;
        std::vector<Json> records = jsonLines(f.out);
        ASSERT_EQ(records.size(), 1u) << f.out;
        EXPECT_EQ(records[0]["line"], "lost");
        EXPECT_EQ(records[0]["result"], 1001);
    }
    ::close(other);
}

// Before each request the plug-in clears the line: an RFC 2217 server is told
// to purge what the device sent (PURGE-DATA 1), after the settings and before
// the request.
TEST_F(NetworkLines, AClearPurgesTheRfc2217ServersBuffer) {
    std::vector<std::uint8_t> got;
    std::mutex mutex;
    FakeServer server([&](int client) {
        std::uint8_t buf[512];
        if (::recv(client, buf, sizeof buf, 0) <= 0) return;
        const std::uint8_t agreed[] {255, 253, 44, 255, 250, 44, 101, 0, 0, 0x25, 0x80, 255, 240, 255, 250, 44, 102, 8,
                                     255, 240, 255, 250, 44, 103, 1, 255, 240, 255, 250, 44, 104, 1, 255, 240};
        ::send(client, agreed, sizeof agreed, MSG_NOSIGNAL);
        for (ssize_t n; (n = ::recv(client, buf, sizeof buf, 0)) > 0;) {
            std::lock_guard lock(mutex);
            got.insert(got.end(), buf, buf + n);
        }
    });
    const std::string at = "rfc2217://127.0.0.1:" + std::to_string(server.port());
    Finished f = vxhost({"poll", configFile(testPort("dev", 1, at + " 9600 8N1")), "--once", "--trace"});
    EXPECT_NE(f.err.find("port dev: " + at + " connected, the server runs 9600 8N1\n"), std::string::npos) << f.err;
    std::lock_guard lock(mutex);
    const std::vector<std::uint8_t> stopSize {255, 250, 44, 4, 1, 255, 240}, purge {255, 250, 44, 12, 1, 255, 240};
    auto settings = std::search(got.begin(), got.end(), stopSize.begin(), stopSize.end());
    ASSERT_NE(settings, got.end());
    auto purged = std::search(settings, got.end(), purge.begin(), purge.end());
    ASSERT_NE(purged, got.end());
    EXPECT_GT(got.end() - (purged + static_cast<std::ptrdiff_t>(purge.size())), 0) << "no request after the purge";
    EXPECT_EQ(f.err.find("FF FA"), std::string::npos) << "Telnet's own bytes are not traced: " << f.err;
}

// A name is resolved at the connect, its addresses tried in turn (localhost
// may be ::1 first, where vxsim does not listen); a name that does not
// resolve is a failed connect with the resolver's reason.
TEST_F(NetworkLines, NamesAreResolvedWhenTheLineConnects) {
    Background device((bin_ / "vxsim").string(), {"test", "--tcp", "0"});
    ASSERT_EQ(device.firstLine().rfind("TCP 127.0.0.1:", 0), 0u) << device.firstLine();
    const std::string port = device.firstLine().substr(device.firstLine().rfind(':') + 1);
    std::string conf = configFile(testPort("named", 1, "tcp://localhost:" + port) +
                              testPort("nowhere", 2, "tcp://no-such-host.invalid:4001", "connect_timeout = 3\n"));
    Finished f = vxhost({"poll", conf, "--once"});
    EXPECT_NE(f.err.find("port named: tcp://localhost:" + port + " connected to 127.0.0.1:" + port + "\n"), std::string::npos)
        << f.err;
    EXPECT_NE(f.out.find("WORD[0..7] = 3 10 17 24 31 38 45 52\n"), std::string::npos) << f.out;
    EXPECT_TRUE(std::regex_search(
        f.err, std::regex("port nowhere: cannot connect to tcp://no-such-host.invalid:4001: cannot resolve no-such-host.invalid: ")))
        << f.err;
}

// What an RFC 2217 server answers is checked before the line is used.
TEST_F(NetworkLines, AnRfc2217ServerMustAgreeAndSetWhatWasAsked) {
    struct Row {
        const char* what;
        std::vector<std::uint8_t> answer;  // sent after the client's first bytes
        std::string notice;
    };
    const std::vector<std::uint8_t> agree {255, 253, 44};
    auto reply = [&](std::vector<std::uint8_t> sub) {
        std::vector<std::uint8_t> bytes = agree;
        bytes.insert(bytes.end(), sub.begin(), sub.end());
        return bytes;
    };
    const Row rows[] = {
        {"refused", {255, 254, 44}, ": the server refuses COM-PORT-OPTION\n"},
        {"other baud", reply({255, 250, 44, 101, 0, 0, 0x12, 0xC0, 255, 240}), ": the server set the baud rate to 4800, not 9600\n"},
        {"short baud", reply({255, 250, 44, 101, 0x25, 0x80, 255, 240}), ": the server's reply to SET-BAUDRATE is not a baud rate\n"},
        {"no replies", agree, ": no reply to SET-BAUDRATE within 1 s\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FakeServer server([&](int client) {
            std::uint8_t buf[256];
            if (::recv(client, buf, sizeof buf, 0) <= 0) return;
            ::send(client, r.answer.data(), r.answer.size(), MSG_NOSIGNAL);
            while (::recv(client, buf, sizeof buf, 0) > 0) {
            }
        });
        const std::string at = "rfc2217://127.0.0.1:" + std::to_string(server.port());
        Finished f = vxhost({"poll", configFile(testPort("dev", 1, at + " 9600 8N1", "connect_timeout = 1\n")), "--once"});
        EXPECT_EQ(f.exitCode, 1) << f.err;
        EXPECT_NE(f.err.find("port dev: " + at + r.notice), std::string::npos) << f.err;
    }
}

}  // namespace
}  // namespace vxhost::e2e
