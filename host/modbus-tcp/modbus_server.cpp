#include "modbus_server.h"

#include <fcntl.h>
#include <modbus.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>


namespace vxhost {
namespace {

using SteadyClock = ModbusClock;

constexpr auto kLongestWait = std::chrono::milliseconds(1000);
// After the process ran out of descriptors, accepting waits this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr auto kRefusalLogEvery = std::chrono::minutes(1);

// An eventfd that wakes the server's thread; the writes on their way keep it.
class Wakeup {
public:
    Wakeup() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error(std::string("modbus-tcp: eventfd: ") + std::strerror(errno));
    }
    ~Wakeup() { ::close(fd_); }
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    void signal() {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
    }
    void drain() {
        std::uint64_t n = 0;
        [[maybe_unused]] ssize_t r = ::read(fd_, &n, sizeof n);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

std::string hostAndPort(const std::string& host, int port) {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

// The server's thread and what only it touches.
struct ModbusTcpServer::Loop {
    Loop(const ModbusTcpSettings& s, const std::vector<ServedUnit*>& u, std::shared_mutex& m, FaceRun& r)
        : settings(s), faceRun(r), output(r.log()), wake(std::make_shared<Wakeup>()),
          requests(s, u, m, [this](ServedUnit& unit, const std::shared_ptr<PendingWrite>& w) { post(unit, w); }) {}
    ~Loop() {
        clients.clear();
        if (listenFd >= 0) ::close(listenFd);
        if (ctx) {
            modbus_set_socket(ctx, -1);
            modbus_free(ctx);
        }
    }

    const ModbusTcpSettings& settings;
    FaceRun& faceRun;
    Log& output;
    modbus_t* ctx = nullptr;  // listens
    int listenFd = -1;
    std::shared_ptr<Wakeup> wake;
    std::atomic<bool> stopping {false};
    ModbusRequests requests;
    std::vector<ModbusConnection> clients;
    SteadyClock::time_point acceptAgain {};
    // Clients refused or evicted for max_clients (logRefusal).
    std::optional<SteadyClock::time_point> refusalLogged;
    std::uint64_t refusalsHeld = 0;

    void listen() {
        std::string service = std::to_string(settings.listen.port);
        // libmodbus says "connection refused" for a name it cannot resolve: say why.
        addrinfo hints {};
        hints.ai_flags = AI_PASSIVE;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (int rc = ::getaddrinfo(settings.listen.host.c_str(), service.c_str(), &hints, &found); rc != 0)
            throw std::runtime_error("modbus-tcp: cannot listen on " +
                                     hostAndPort(settings.listen.host, settings.listen.port) + ": " + gai_strerror(rc));
        ::freeaddrinfo(found);
        ctx = modbus_new_tcp_pi(settings.listen.host.c_str(), service.c_str());
        if (!ctx) throw std::runtime_error("modbus-tcp: " + std::string(modbus_strerror(errno)));
        listenFd = modbus_tcp_pi_listen(ctx, 16);
        if (listenFd < 0)
            throw std::runtime_error("modbus-tcp: cannot listen on " +
                                     hostAndPort(settings.listen.host, settings.listen.port) + ": " +
                                     modbus_strerror(errno));
        modbus_set_socket(ctx, -1);
        ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
        ::fcntl(listenFd, F_SETFD, FD_CLOEXEC);
    }

    int boundPort() const {
        sockaddr_storage a {};
        socklen_t len = sizeof a;
        if (::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return settings.listen.port;
        if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port);
        return ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
    }

    // A write's word writes, submitted to the run: on the port's thread
    // between two polls, the first that fails ending them; its outcome wakes
    // the server.
    void post(ServedUnit& unit, const std::shared_ptr<PendingWrite>& pending) {
        const std::chrono::milliseconds timeout = std::chrono::seconds(settings.writeTimeout);
        WriteJob job;
        if (pending->points) {
            job = pending->points->job(timeout);
        } else {
            job.requests = pending->writes;
            job.timeout = timeout;
        }
        std::weak_ptr<PendingWrite> waiting = pending;
        pending->ticket = faceRun.submit(*unit.port, std::move(job), [waiting, w = wake, points = pending->points](WriteAnswer answer) {
            // The points written read back what was written.
            if (points) points->ran(answer);
            if (auto p = waiting.lock()) {
                p->outcome = answer.ok() ? 1 : 2;
                w->signal();
            }
        });
    }

    // Makes room for one more: closes the connection idle longest, not one
    // whose write's reply waits; false when every one waits.
    bool evict() {
        auto victim = clients.end();
        for (auto it = clients.begin(); it != clients.end(); ++it)
            if (!it->waiting() && (victim == clients.end() || it->idleSince() < victim->idleSince())) victim = it;
        if (victim == clients.end()) return false;
        clients.erase(victim);
        requests.count(&ModbusCounts::evicted);
        logRefusal("the client idle longest closed for a new one");
        return true;
    }

    // A client turned away, or evicted for a new one: the first logged at
    // once, then one line a minute at most.
    void logRefusal(std::string_view what) {
        auto now = SteadyClock::now();
        if (refusalLogged && now - *refusalLogged < kRefusalLogEvery) {
            ++refusalsHeld;
            return;
        }
        output.notice("modbus-tcp: " + std::string(what) + ": " + std::to_string(settings.maxClients) +
                          " connected (max_clients)" +
                          (refusalsHeld ? "; " + std::to_string(refusalsHeld) + " more since the last report" : ""),
                      LogLevel::Warning);
        refusalLogged = now;
        refusalsHeld = 0;
    }

    void accept(SteadyClock::time_point now) {
        // At most half the places a round: the clients are read between two
        // rounds, so a burst of connections cannot evict one that has just
        // come before its first request is read.
        const int perRound = std::max(1, settings.maxClients / 2);
        for (int taken = 0; taken < perRound; ++taken) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    acceptAgain = SteadyClock::now() + kAcceptPause;
                return;
            }
            if (clients.size() >= static_cast<std::size_t>(settings.maxClients) && !evict()) {
                ::close(fd);
                requests.count(&ModbusCounts::refused);
                logRefusal("a client refused, every place waits for a write");
                continue;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            clients.emplace_back(fd, now);
            requests.count(&ModbusCounts::connections);
        }
    }

    SteadyClock::time_point nextDeadline(SteadyClock::time_point now) const {
        SteadyClock::time_point next = now + kLongestWait;
        for (const ModbusConnection& c : clients) next = std::min(next, c.deadline(settings));
        return next;
    }

    void run() {
        std::vector<pollfd> fds;
        while (!stopping) {
            auto now = SteadyClock::now();
            fds.clear();
            fds.push_back({wake->fd(), POLLIN, 0});
            fds.push_back({now >= acceptAgain ? listenFd : -1, POLLIN, 0});
            for (const ModbusConnection& c : clients)
                fds.push_back({c.fd(), static_cast<short>(c.waiting() ? 0 : POLLIN), 0});
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextDeadline(now) - now);
            if (acceptAgain > now) wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(acceptAgain - now));
            int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(wait.count(), 0)));
            if (ready < 0 && errno != EINTR) break;
            if (stopping) break;
            if (fds[0].revents) wake->drain();
            now = SteadyClock::now();
            for (std::size_t i = 0; i < clients.size(); ++i) {
                ModbusConnection& c = clients[i];
                short revents = fds[i + 2].revents;
                bool keep = true;
                // While a write's reply waits nothing is read: a hang-up then ends it.
                if (revents & (POLLERR | POLLNVAL) || (c.waiting() && (revents & POLLHUP))) keep = false;
                else if (revents & (POLLIN | POLLHUP)) keep = c.receive(requests, now);
                if (keep) keep = c.finishWrite(requests, now);
                if (keep) {
                    ModbusConnection::Expired e = c.expired(settings, now);
                    if (e == ModbusConnection::Expired::Idle) requests.count(&ModbusCounts::idle);
                    if (e == ModbusConnection::Expired::Unfinished) requests.count(&ModbusCounts::unfinished);
                    keep = e == ModbusConnection::Expired::No;
                }
                if (!keep) c.close();
            }
            std::erase_if(clients, [](const ModbusConnection& c) { return c.fd() < 0; });
            if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) accept(now);
        }
    }
};

std::unique_ptr<ServedUnit> ModbusTcpServer::makeUnit(PortHandle& port, std::string& why) const {
    const std::string& name = port.name();
    const int number = port.info().number;
    int id = settings_.unitOf(name);
    if (id < 0) id = number;
    if (id < 0 || id > 255) {
        why = "port " + name + " (no " + std::to_string(number) + ") has no unit id 0 .. 255";
        return nullptr;
    }
    for (const ServedUnit* u : active_)
        if (u->unit == id && u->port->name() != name) {
            why = "port " + name + ": unit " + std::to_string(id) + " is port " + u->port->name() + "'s";
            return nullptr;
        }
    auto unit = std::make_unique<ServedUnit>(port, id, settings_.staleAfter);
    for (const ModbusWriteMap& w : settings_.writes)
        if (w.port == name) unit->writes.push_back(&w);
    // A unit that serves points takes writes through its points only.
    if (unit->points.served() && !unit->writes.empty()) {
        why = "port " + name + " serves its points (their modbus column): its registers take writes through the "
              "points' write column, not 'write' lines (line " + std::to_string(unit->writes.front()->line) + ")";
        return nullptr;
    }
    return unit;
}

ModbusTcpServer::ModbusTcpServer(const ModbusTcpSettings& settings, FaceRun& run) : settings_(settings), log_(run.log()) {
    run.withPorts([&](std::span<PortHandle* const> ports) {
        for (PortHandle* p : ports) {
            std::string why;
            std::unique_ptr<ServedUnit> unit = makeUnit(*p, why);
            if (!unit) throw std::runtime_error("modbus-tcp: " + why);
            active_.push_back(unit.get());
            units_.push_back(std::move(unit));
        }
    });
    loop_ = std::make_unique<Loop>(settings_, active_, setMutex_, run);
    loop_->listen();
    boundPort_ = loop_->boundPort();
}

ModbusTcpServer::~ModbusTcpServer() { finish(); }

std::vector<std::string> ModbusTcpServer::portsChanged(std::span<PortHandle* const> ports) {
    std::unique_lock set(setMutex_);
    // The units whose port is gone (removed, or replaced by a changed one).
    std::erase_if(active_, [&](const ServedUnit* u) { return std::find(ports.begin(), ports.end(), u->port) == ports.end(); });
    std::erase_if(units_, [&](const std::unique_ptr<ServedUnit>& u) {
        return std::find(active_.begin(), active_.end(), u.get()) == active_.end();
    });
    std::vector<std::string> unserved;
    for (PortHandle* p : ports) {
        if (std::any_of(active_.begin(), active_.end(), [&](const ServedUnit* u) { return u->port == p; })) continue;
        std::string why;
        std::unique_ptr<ServedUnit> unit = makeUnit(*p, why);
        if (!unit) {
            unserved.push_back(why);
            continue;
        }
        active_.push_back(unit.get());
        units_.push_back(std::move(unit));
    }
    return unserved;
}

std::size_t ModbusTcpServer::units() const {
    std::shared_lock set(setMutex_);
    return units_.size();
}

std::string ModbusTcpServer::served() const {
    std::shared_lock set(setMutex_);
    std::string text;
    for (const ServedUnit* u : active_) text += (text.empty() ? "" : ", ") + u->port->name() + " unit " + std::to_string(u->unit);
    return text;
}

bool ModbusTcpServer::takesWrites() const {
    std::shared_lock set(setMutex_);
    return std::any_of(active_.begin(), active_.end(),
                       [](const ServedUnit* u) { return !u->writes.empty() || u->points.writable(); });
}

std::string ModbusTcpServer::address() const { return hostAndPort(settings_.listen.host, boundPort_); }

ModbusCounts ModbusTcpServer::counts() const { return loop_->requests.counts(); }

void ModbusTcpServer::start() {
    started_ = true;
    thread_ = std::thread([this] {
        // SIGINT and SIGTERM are for the host's signal watcher.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        loop_->run();
    });
}

void ModbusTcpServer::finish() {
    if (finished_) return;
    finished_ = true;
    if (thread_.joinable()) {
        loop_->stopping = true;
        loop_->wake->signal();
        thread_.join();
    }
    if (!started_) return;
    ModbusCounts c = counts();
    log_.notice("modbus-tcp: " + std::to_string(c.requests) + " request(s) answered (" +
                   std::to_string(c.exceptions) + " with an exception, " + std::to_string(c.writes) + " write(s)), " +
                   std::to_string(c.connections) + " connection(s), " + std::to_string(c.evicted) +
                   " evicted for new ones, " + std::to_string(c.refused) + " refused (max_clients " +
                   std::to_string(settings_.maxClients) + "), " + std::to_string(c.malformed) +
                   " closed for a malformed frame, " + std::to_string(c.unfinished) + " for the frame time-out, " +
                   std::to_string(c.idle) + " for the idle time-out");
}

}  // namespace vxhost
