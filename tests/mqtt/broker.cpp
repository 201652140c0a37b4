#include "broker.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <mosquitto.h>

extern char** environ;

namespace vxhost::mqtttest {
namespace {

using namespace std::chrono_literals;

int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(a.sin_port);
}

bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

// Started by root, mosquitto takes another user's rights unless told whose to keep.
std::string runAs() {
    const passwd* me = ::getpwuid(::getuid());
    return me ? "user " + std::string(me->pw_name) + "\n" : "";
}

void run(const std::string& command) {
    if (std::system((command + " 2>/dev/null").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

TlsFiles::TlsFiles(const std::filesystem::path& dir)
    : ca(dir / "ca.crt"), caKey(dir / "ca.key"), server(dir / "server.crt"), serverKey(dir / "server.key"),
      client(dir / "client.crt"), clientKey(dir / "client.key") {
    std::filesystem::create_directories(dir);
    const std::string openssl = VXTEST_OPENSSL;
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run(openssl + " req -x509" + key + " -keyout " + caKey.string() + " -out " + ca.string() +
        " -days 2 -subj /CN=vxhost-test-ca");
    auto signedBy = [&](const std::filesystem::path& cert, const std::filesystem::path& certKey, const std::string& name,
                        const std::string& ext) {
        auto request = cert.string() + ".csr";
        auto extensions = cert.string() + ".ext";
        std::ofstream(extensions) << ext << "\n";
        run(openssl + " req" + key + " -keyout " + certKey.string() + " -out " + request + " -subj /CN=" + name);
        run(openssl + " x509 -req -in " + request + " -CA " + ca.string() + " -CAkey " + caKey.string() +
            " -CAcreateserial -days 2 -out " + cert.string() + " -extfile " + extensions);
    };
    signedBy(server, serverKey, "127.0.0.1", "subjectAltName=IP:127.0.0.1");
    signedBy(client, clientKey, "vxhost-test-client", "extendedKeyUsage=clientAuth");
}

Broker::Broker(const std::filesystem::path& dir, const std::string& extra, const TlsFiles* tls)
    : dir_(dir), port_(freePort()), tlsPort_(tls ? freePort() : 0) {
    std::filesystem::create_directories(dir_);
    std::ofstream conf(dir_ / "mosquitto.conf");
    conf << "listener " << port_ << " 127.0.0.1\n"
         << (extra.find("password_file") == std::string::npos ? "allow_anonymous true\n" : "")
         << "persistence true\npersistence_location " << dir_.string() << "/\n"
         << "max_queued_messages 0\nlog_dest file " << (dir_ / "mosquitto.log").string() << "\n"
         << runAs() << extra;
    if (tls)
        conf << "\nlistener " << tlsPort_ << " 127.0.0.1\ncafile " << tls->ca.string() << "\ncertfile "
             << tls->server.string() << "\nkeyfile " << tls->serverKey.string() << "\nrequire_certificate true\n";
    conf.close();
    start();
}

Broker::~Broker() { stop(); }

void Broker::start() {
    if (pid_ > 0) return;
    std::string program = VXTEST_MOSQUITTO;
    std::string conf = (dir_ / "mosquitto.conf").string();
    std::vector<char*> argv {program.data(), const_cast<char*>("-c"), conf.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + program);
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        if (accepts(port_) && (tlsPort_ == 0 || accepts(tlsPort_))) return;
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("mosquitto did not listen on port " + std::to_string(port_));
}

void Broker::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

Mqtt311Broker::Mqtt311Broker() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("the 3.1.1 broker cannot listen");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

Mqtt311Broker::~Mqtt311Broker() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
}

std::vector<int> Mqtt311Broker::levels() const {
    std::lock_guard lock(mutex_);
    return levels_;
}

void Mqtt311Broker::serve() {
    std::vector<int> taken;  // connections of 3.1.1, read and dropped
    std::vector<pollfd> fds;
    while (!stop_) {
        fds.assign(1, pollfd {listen_, POLLIN, 0});
        for (int fd : taken) fds.push_back(pollfd {fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            char drop[4096];
            if (fds[i].revents && ::read(fds[i].fd, drop, sizeof drop) <= 0) {
                ::close(fds[i].fd);
                std::erase(taken, fds[i].fd);
            }
        }
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The CONNECT: its fixed header, then "\0\4MQTT" and the protocol level.
        timeval wait {5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        unsigned char head[16];
        std::size_t got = 0;
        while (got < 10) {
            ssize_t n = ::read(fd, head + got, 10 - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // A remaining length of one byte puts the level at 8, of two bytes at 9.
        int level = got < 10 ? -1 : (head[1] & 0x80) ? head[9] : head[8];
        {
            std::lock_guard lock(mutex_);
            levels_.push_back(level);
        }
        const unsigned char refused[] = {0x20, 0x02, 0x00, 0x01};
        const unsigned char accepted[] = {0x20, 0x02, 0x00, 0x00};
        if (level == 4) {
            [[maybe_unused]] auto n = ::write(fd, accepted, sizeof accepted);
            taken.push_back(fd);
        } else {
            [[maybe_unused]] auto n = ::write(fd, refused, sizeof refused);
            // The rest of the CONNECT is read before the close, as a broker
            // reads the whole packet: a close with bytes unread is a reset,
            // which may reach the client before the refusal does.
            ::shutdown(fd, SHUT_WR);
            char rest[4096];
            while (::read(fd, rest, sizeof rest) > 0) {
            }
            ::close(fd);
        }
    }
    for (int fd : taken) ::close(fd);
}

namespace {

int listenOnLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("cannot listen on loopback");
    port = ntohs(a.sin_port);
    return fd;
}

int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

}  // namespace

Relay::Relay(int targetPort) : target_(targetPort) {
    listen_ = listenOnLoopback(port_);
    thread_ = std::thread([this] { serve(); });
}

Relay::~Relay() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
}

void Relay::serve() {
    struct Pair {
        int client, server;
    };
    std::vector<Pair> pairs;
    auto closeAll = [&] {
        for (const Pair& p : pairs) {
            ::close(p.client);
            ::close(p.server);
        }
        pairs.clear();
    };
    while (!stop_) {
        if (cut_) closeAll();
        std::vector<pollfd> fds {pollfd {listen_, POLLIN, 0}};
        for (const Pair& p : pairs) {
            fds.push_back(pollfd {p.client, POLLIN, 0});
            fds.push_back(pollfd {p.server, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
        std::vector<std::size_t> gone;
        for (std::size_t i = 0; i < pairs.size(); ++i)
            for (int side = 0; side < 2; ++side) {
                const pollfd& f = fds[1 + 2 * i + static_cast<std::size_t>(side)];
                if (!f.revents) continue;
                char buf[16384];
                ssize_t n = ::read(f.fd, buf, sizeof buf);
                int to = side == 0 ? pairs[i].server : pairs[i].client;
                bool sent = n > 0;
                for (ssize_t at = 0; sent && at < n;) {
                    ssize_t w = ::write(to, buf + at, static_cast<std::size_t>(n - at));
                    sent = w > 0;
                    at += w > 0 ? w : 0;
                }
                if (!sent && (gone.empty() || gone.back() != i)) gone.push_back(i);
            }
        for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
            ::close(pairs[*it].client);
            ::close(pairs[*it].server);
            pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(*it));
        }
        if (!(fds[0].revents & POLLIN)) continue;
        int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int server = cut_ ? -1 : connectLoopback(target_);
        if (server < 0) {
            ::close(client);
            continue;
        }
        pairs.push_back(Pair {client, server});
    }
    closeAll();
}

Subscriber::Subscriber(const std::string& uri, const std::string& clientId, const std::string& filter, bool persistent)
    : filter_(filter) {
    static const int init = mosquitto_lib_init();
    (void)init;
    auto colon = uri.rfind(':');
    std::string host = uri.substr(6, colon - 6);
    int port = std::stoi(uri.substr(colon + 1));
    mosq_ = mosquitto_new(clientId.c_str(), !persistent, this);
    if (!mosq_) throw std::runtime_error("mosquitto_new failed");
    mosquitto_connect_callback_set(mosq_, &Subscriber::onConnect);
    mosquitto_subscribe_callback_set(mosq_, &Subscriber::onSubscribe);
    mosquitto_message_callback_set(mosq_, &Subscriber::onMessage);
    mosquitto_publish_callback_set(mosq_, &Subscriber::onPublish);
    // A persistent subscriber keeps its session in the broker and comes back by itself after a restart.
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    if (mosquitto_connect(mosq_, host.c_str(), port, 30) != MOSQ_ERR_SUCCESS || mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("the subscriber cannot connect to " + uri);
    if (!waitUntil([&] { return subscribed_; }, std::chrono::seconds(10)))
        throw std::runtime_error("the subscriber was not subscribed to " + filter);
}

Subscriber::~Subscriber() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

void Subscriber::onConnect(mosquitto* mosq, void* self, int code) {
    auto* s = static_cast<Subscriber*>(self);
    if (code == 0) mosquitto_subscribe(mosq, nullptr, s->filter_.c_str(), 1);
}

void Subscriber::onSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* s = static_cast<Subscriber*>(self);
    std::lock_guard lock(s->mutex_);
    s->subscribed_ = true;
    s->changed_.notify_all();
}

void Subscriber::onMessage(mosquitto*, void* self, const mosquitto_message* m) {
    auto* s = static_cast<Subscriber*>(self);
    std::lock_guard lock(s->mutex_);
    s->received_.push_back(Received {m->topic, std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)), m->retain});
    s->changed_.notify_all();
}

void Subscriber::onPublish(mosquitto*, void* self, int mid) {
    auto* s = static_cast<Subscriber*>(self);
    std::lock_guard lock(s->mutex_);
    s->published_.insert(mid);
    s->changed_.notify_all();
}

bool Subscriber::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, done);
}

std::vector<Received> Subscriber::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<Received> Subscriber::on(const std::string& topic) const {
    std::vector<Received> out;
    for (Received& r : received())
        if (r.topic == topic) out.push_back(std::move(r));
    return out;
}

bool Subscriber::waitFor(const std::function<bool(const std::vector<Received>&)>& done,
                         std::chrono::milliseconds timeout) const {
    for (auto until = std::chrono::steady_clock::now() + timeout;; std::this_thread::sleep_for(20ms)) {
        if (done(received())) return true;
        if (std::chrono::steady_clock::now() > until) return false;
    }
}

void Subscriber::publish(const std::string& topic, const std::string& payload) {
    int mid = 0;
    if (mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false) !=
            MOSQ_ERR_SUCCESS ||
        !waitUntil([&] { return published_.count(mid) > 0; }, std::chrono::seconds(10)))
        throw std::runtime_error("the subscriber could not publish on " + topic);
}

}  // namespace vxhost::mqtttest
