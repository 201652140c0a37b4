// The Modbus TCP server against clients that hold their connections: idle
// ones and ones that leave a frame unfinished do not shut a new client out
// (the one idle longest makes room; a frame begun must be whole within
// frame_timeout), and the exception replies' function byte.  The server
// serves no port here, so every read is answered 0Ah: an answer is what
// these tests look for.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "FakePort.h"
#include "modbus_server.h"
#include "host_run.h"
#include "output.h"

namespace vxhost {
namespace {

using Frame = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A client's socket, closed with it.
class Client {
public:
    explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    bool send(const Frame& bytes) const {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What the server sends within the time, up to `size` bytes: fewer when
    // it closed the connection or the time ran out.
    Frame receive(std::size_t size, std::chrono::milliseconds within = 20s) const {
        Frame got;
        auto end = std::chrono::steady_clock::now() + within;
        while (got.size() < size) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p {fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            std::array<std::uint8_t, 300> buf;
            ssize_t n = ::recv(fd_, buf.data(), std::min(buf.size(), size - got.size()), 0);
            if (n <= 0) break;
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        }
        return got;
    }
    // Whether the server closed the connection within the time.
    bool closedWithin(std::chrono::milliseconds within) const {
        pollfd p {fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
        std::uint8_t b;
        return ::recv(fd_, &b, 1, MSG_DONTWAIT) <= 0;
    }
    // A request answered: an exception reply of 9 bytes for transaction `id`.
    bool answered(std::uint16_t id) const {
        Frame request {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0, 0, 0, 6, 1, 3, 0, 0, 0, 1};
        if (!send(request)) return false;
        Frame reply = receive(9);
        return reply.size() == 9 && reply[0] == request[0] && reply[1] == request[1];
    }

private:
    int fd_;
    bool connected_ = false;
};

class ModbusServerTest : public ::testing::Test {
protected:
    void start(int maxClients, int frameTimeout) {
        settings_.listen.host = "127.0.0.1";
        settings_.listen.port = 0;
        settings_.maxClients = maxClients;
        settings_.idleTimeout = 3600;  // no client here is closed for being idle
        settings_.frameTimeout = frameTimeout;
        server_ = std::make_unique<ModbusTcpServer>(settings_, run_);
        server_->start();
    }
    void TearDown() override {
        if (server_) server_->finish();
    }
    int port() const { return server_->port(); }
    std::vector<std::unique_ptr<Client>> clients(int count) const {
        std::vector<std::unique_ptr<Client>> out;
        for (int i = 0; i < count; ++i) {
            out.push_back(std::make_unique<Client>(port()));
            EXPECT_TRUE(out.back()->connected());
        }
        return out;
    }

    std::ostringstream out_, err_;
    Output output_ {out_, err_, OutputMode::Text, false};
    HostRun run_ {output_};  // a run without ports
    ModbusTcpSettings settings_;
    std::unique_ptr<ModbusTcpServer> server_;
};

TEST_F(ModbusServerTest, ANewClientEvictsTheOneIdleLongest) {
    start(4, 600);
    // Many more connections than places, all silent: the last of them hold the places.
    auto silent = clients(40);
    Client late(port());
    EXPECT_TRUE(late.answered(1));

    // Clients that each ask now and then hold the places in turn: the one
    // whose last request is oldest makes room, the others keep theirs.
    silent.clear();
    auto busy = clients(4);
    for (std::size_t i = 0; i < busy.size(); ++i) EXPECT_TRUE(busy[i]->answered(static_cast<std::uint16_t>(10 + i)));
    EXPECT_TRUE(busy[0]->answered(20));  // now busy[1] has been idle longest
    Client next(port());
    EXPECT_TRUE(next.answered(21));
    EXPECT_TRUE(busy[1]->closedWithin(20s));
    EXPECT_TRUE(busy[0]->answered(22));
    EXPECT_TRUE(busy[2]->answered(23));
    EXPECT_TRUE(busy[3]->answered(24));
    server_->finish();
    ModbusCounts c = server_->counts();
    EXPECT_EQ(c.refused, 0u);
    EXPECT_GE(c.evicted, 36u);
}

TEST_F(ModbusServerTest, AFrameBegunMustBeWholeWithinTheFrameTimeout) {
    start(4, 1);
    const Frame request {0, 7, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1};
    // Every place held by a client that sent 9 of its frame's 12 bytes.
    auto halves = clients(4);
    for (auto& c : halves) EXPECT_TRUE(c->send(Frame(request.begin(), request.begin() + 9)));
    for (auto& c : halves) EXPECT_TRUE(c->closedWithin(30s));

    // The time runs from a frame's first byte, not its last: a trickle is closed too.
    Client trickle(port());
    Client whole(port());
    EXPECT_TRUE(whole.answered(1));  // whole frames start no time: it stays after its answer
    bool closed = false;
    for (std::uint8_t b : request) {
        if (!trickle.send({b}) || trickle.closedWithin(500ms)) {
            closed = true;
            break;
        }
    }
    EXPECT_TRUE(closed || trickle.closedWithin(20s));
    EXPECT_TRUE(whole.answered(2));

    // A frame and the start of the next in one piece: the second's time starts with it.
    EXPECT_TRUE(whole.send({0, 3, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1, 0, 4, 0}));
    EXPECT_EQ(whole.receive(9).size(), 9u);
    EXPECT_TRUE(whole.closedWithin(30s));
    server_->finish();
    EXPECT_GE(server_->counts().unfinished, 6u);
    EXPECT_EQ(server_->counts().idle, 0u);
}

TEST_F(ModbusServerTest, AnExceptionSetsTheHighBitOfTheFunctionByte) {
    start(4, 600);
    Client c(port());
    struct Case {
        std::uint8_t function;
        std::uint8_t answer;  // the reply's function byte
        std::uint8_t code;
    };
    const Case cases[] = {
        {0x00, 0x80, 0x01}, {0x05, 0x85, 0x01}, {0x7F, 0xFF, 0x01}, {0x80, 0x80, 0x01},
        {0x81, 0x81, 0x01}, {0x83, 0x83, 0x01}, {0xFF, 0xFF, 0x01},
        {0x03, 0x83, 0x0A},  // a function served, to a unit no port has
    };
    std::uint8_t id = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.function));
        ++id;
        ASSERT_TRUE(c.send({0x12, id, 0, 0, 0, 6, 9, k.function, 0, 0, 0, 1}));
        EXPECT_EQ(c.receive(9), (Frame {0x12, id, 0, 0, 0, 3, 9, k.answer, k.code}));
    }
}

// Reloads that change a port, again and again: the server holds one unit
// for each port served, not one for every port it ever served; a removed
// port's unit goes.
TEST_F(ModbusServerTest, AReloadKeepsOneUnitForEachPortServed) {
    start(4, 600);
    test::FakePort kept(test::portInfo("A", 1, {}));
    for (int round = 0; round < 300; ++round) {
        test::FakePort changed(test::portInfo("B", 2, {}));
        std::vector<PortHandle*> ports {&kept, &changed};
        EXPECT_TRUE(server_->portsChanged(ports).empty());
        ASSERT_EQ(server_->units(), 2u) << "round " << round;
        // The changed port goes before its handle does, as in a reload.
        std::vector<PortHandle*> only {&kept};
        server_->portsChanged(only);
    }
    EXPECT_EQ(server_->units(), 1u);
    EXPECT_EQ(server_->served(), "A unit 1");
}

}  // namespace
}  // namespace vxhost
