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
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <span>
#include <stdexcept>

#include "vx_protocol.h"
#include "write_request.h"

namespace vxhost {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kHeader = 7;     // MBAP header: transaction, protocol, length, unit id
constexpr unsigned kMaxLength = 254;   // the length field: unit id and PDU, at most 260 bytes a frame
constexpr std::size_t kReadChunk = 4096;
constexpr auto kLongestWait = std::chrono::milliseconds(1000);
// After the process ran out of descriptors, accepting waits this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

constexpr std::uint8_t kWriteSingle = 6;
constexpr std::uint8_t kWriteMultiple = 16;
constexpr unsigned kMaxWriteRegisters = 123;

// The read functions: what each reads and how many addresses a request may name.
enum class Area { Coils, DiscreteInputs, Holding, Input };
struct ReadRow {
    std::uint8_t function;
    Area area;
    unsigned maxCount;
};
constexpr std::array kReads {
    ReadRow {1, Area::Coils, MODBUS_MAX_READ_BITS},
    ReadRow {2, Area::DiscreteInputs, MODBUS_MAX_READ_BITS},
    ReadRow {3, Area::Holding, MODBUS_MAX_READ_REGISTERS},
    ReadRow {4, Area::Input, MODBUS_MAX_READ_REGISTERS},
};

unsigned be16(const std::uint8_t* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }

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

// A write request on its way to its port; its reply waits for the outcome.
struct PendingWrite {
    std::vector<std::uint8_t> request;  // the whole frame, answered when done
    std::vector<WriteRequest> writes;  // a plug-in word write for each register
    std::atomic<bool> cancelled {false};  // its reply is given up: not to be run any more
    std::atomic<int> outcome {0};         // 0 on its way, 1 done, 2 failed
    std::shared_ptr<Wakeup> wake;
    SteadyClock::time_point deadline;
};

std::string hostAndPort(const std::string& host, int port) {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

struct ModbusTcpServer::Unit {
    Unit(Port& p, int id) : port(&p), unit(id), image(p.config()), target(writeTarget(p.config(), p.plugin())) {}
    Port* port;  // not to be used once a reload took the unit away (under the set's lock)
    int unit;
    ModbusImage image;
    WriteTarget target;  // what the write rules need to know of the port's plug-in
    std::vector<const ModbusWriteMap*> writes;
};

struct ModbusTcpServer::Client {
    int fd = -1;
    std::vector<std::uint8_t> in;
    SteadyClock::time_point lastRequest;
    std::shared_ptr<PendingWrite> write;  // the write its reply waits for
};

// The server's thread and what only it touches.
struct ModbusTcpServer::Loop {
    Loop(const ModbusTcpSettings& s, std::vector<Unit*>& u, std::shared_mutex& m, Output& o)
        : settings(s), units(u), unitsMutex(m), output(o), wake(std::make_shared<Wakeup>()) {}
    ~Loop() {
        for (Client& c : clients) closeClient(c);
        if (listenFd >= 0) ::close(listenFd);
        if (ctx) {
            modbus_set_socket(ctx, -1);
            modbus_free(ctx);
        }
    }

    const ModbusTcpSettings& settings;
    std::vector<Unit*>& units;  // the units served, under unitsMutex
    std::shared_mutex& unitsMutex;
    Output& output;
    modbus_t* ctx = nullptr;  // builds the replies; its socket is set for each
    int listenFd = -1;
    std::shared_ptr<Wakeup> wake;
    std::atomic<bool> stopping {false};
    std::vector<Client> clients;
    SteadyClock::time_point acceptAgain {};

    mutable std::mutex countsMutex;
    ModbusCounts counts;

    // What a reply is built from: the addresses of the request only.
    modbus_mapping_t mapping {};
    std::array<std::uint8_t, MODBUS_MAX_READ_BITS> bits {};
    std::array<std::uint16_t, MODBUS_MAX_READ_REGISTERS> registers {};

    enum class Next { Go, Wait, Close, Malformed };

    void count(std::uint64_t ModbusCounts::*field) {
        std::lock_guard lock(countsMutex);
        ++(counts.*field);
    }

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

    void closeClient(Client& c) {
        if (c.write) c.write->cancelled = true;
        c.write.reset();
        if (c.fd >= 0) ::close(c.fd);
        c.fd = -1;
    }

    Unit* unitById(int id) {
        for (Unit* u : units)
            if (u->unit == id) return u;
        return nullptr;
    }

    bool reply(Client& c, std::span<const std::uint8_t> request) {
        modbus_set_socket(ctx, c.fd);
        int rc = modbus_reply(ctx, request.data(), static_cast<int>(request.size()), &mapping);
        modbus_set_socket(ctx, -1);
        count(&ModbusCounts::requests);
        return rc >= 0;
    }

    bool refuse(Client& c, std::span<const std::uint8_t> request, ModbusException e) {
        modbus_set_socket(ctx, c.fd);
        int rc = modbus_reply_exception(ctx, request.data(), static_cast<unsigned>(e));
        modbus_set_socket(ctx, -1);
        {
            std::lock_guard lock(countsMutex);
            ++counts.requests;
            ++counts.exceptions;
        }
        return rc >= 0;
    }

    Next answered(bool sent) { return sent ? Next::Go : Next::Close; }

    Next read(Client& c, std::span<const std::uint8_t> frame, const ReadRow& row, Unit& unit) {
        unsigned address = be16(&frame[8]);
        unsigned quantity = be16(&frame[10]);
        if (quantity < 1 || quantity > row.maxCount) return answered(refuse(c, frame, ModbusException::IllegalValue));
        if (address + quantity > 65536) return answered(refuse(c, frame, ModbusException::IllegalAddress));
        mapping = modbus_mapping_t {};
        ModbusException e = ModbusException::None;
        switch (row.area) {
            case Area::Coils:
                e = unit.image.readBits(address, quantity, bits.data());
                mapping.start_bits = static_cast<int>(address);
                mapping.nb_bits = static_cast<int>(quantity);
                mapping.tab_bits = bits.data();
                break;
            case Area::DiscreteInputs:
                e = unit.image.readBits(address, quantity, bits.data());
                mapping.start_input_bits = static_cast<int>(address);
                mapping.nb_input_bits = static_cast<int>(quantity);
                mapping.tab_input_bits = bits.data();
                break;
            case Area::Holding:
                e = unit.image.readHolding(address, quantity, registers.data());
                mapping.start_registers = static_cast<int>(address);
                mapping.nb_registers = static_cast<int>(quantity);
                mapping.tab_registers = registers.data();
                break;
            case Area::Input:
                e = unit.image.readInput(address, quantity, settings.wordOrder, registers.data());
                mapping.start_input_registers = static_cast<int>(address);
                mapping.nb_input_registers = static_cast<int>(quantity);
                mapping.tab_input_registers = registers.data();
                break;
        }
        if (e != ModbusException::None) return answered(refuse(c, frame, e));
        return answered(reply(c, frame));
    }

    // Functions 6 and 16: every register must be mapped by a `write` line.
    Next write(Client& c, std::span<const std::uint8_t> frame, Unit& unit, unsigned address, unsigned quantity,
               const std::uint8_t* values) {
        if (address + quantity > 65536) return answered(refuse(c, frame, ModbusException::IllegalAddress));
        auto pending = std::make_shared<PendingWrite>();
        for (unsigned i = 0; i < quantity; ++i) {
            unsigned reg = address + i;
            auto map = std::find_if(unit.writes.begin(), unit.writes.end(),
                                    [&](const ModbusWriteMap* m) { return m->covers(reg); });
            if (map == unit.writes.end()) return answered(refuse(c, frame, ModbusException::IllegalAddress));
            const ModbusWriteMap& m = **map;
            // The same rules as every other face's writes.
            WriteTexts texts;
            texts.station = std::to_string(m.station);
            texts.address = std::to_string(m.address + (reg - m.first));
            texts.value = std::to_string(be16(values + 2 * i));
            texts.kind = m.kind;
            texts.mode = std::to_string(m.mode);
            try {
                pending->writes.push_back(parseWrite(WriteOperation::Word, texts, unit.target));
            } catch (const WriteRefused&) {
                return answered(refuse(c, frame, ModbusException::IllegalValue));
            }
        }
        pending->request.assign(frame.begin(), frame.end());
        pending->wake = wake;
        pending->deadline = SteadyClock::now() + std::chrono::seconds(settings.writeTimeout);
        Output* out = &output;
        Port* port = unit.port;
        // On the port's thread, between two polls.
        port->tasks().post([pending, port, out] {
            if (pending->cancelled) return;
            bool ok = true;
            for (const WriteRequest& w : pending->writes) {
                WriteReport report = port->write(w);
                out->write(report);
                if (report.result != VX_RESULT_DONE) {
                    ok = false;
                    break;
                }
            }
            pending->outcome = ok ? 1 : 2;
            pending->wake->signal();
        });
        c.write = std::move(pending);
        count(&ModbusCounts::writes);
        return Next::Wait;
    }

    // One whole frame.  A PDU whose length does not fit its function is no
    // Modbus request: it closes the connection.
    Next handle(Client& c, std::span<const std::uint8_t> frame) {
        const std::size_t pdu = frame.size() - kHeader;
        const std::uint8_t function = frame[kHeader];
        auto row = std::find_if(kReads.begin(), kReads.end(), [&](const ReadRow& r) { return r.function == function; });
        if ((row != kReads.end() || function == kWriteSingle) && pdu != 5) return Next::Malformed;
        if (function == kWriteMultiple && (pdu < 6 || pdu != 6u + frame[kHeader + 5])) return Next::Malformed;
        // A reload does not take the unit's port away meanwhile.
        std::shared_lock set(unitsMutex);
        Unit* unit = unitById(frame[kHeader - 1]);
        if (!unit) return answered(refuse(c, frame, ModbusException::GatewayPath));
        if (row != kReads.end()) return read(c, frame, *row, *unit);
        if (function == kWriteSingle) return write(c, frame, *unit, be16(&frame[8]), 1, &frame[10]);
        if (function == kWriteMultiple) {
            unsigned quantity = be16(&frame[10]);
            if (quantity < 1 || quantity > kMaxWriteRegisters || frame[12] != 2 * quantity)
                return answered(refuse(c, frame, ModbusException::IllegalValue));
            return write(c, frame, *unit, be16(&frame[8]), quantity, &frame[13]);
        }
        return answered(refuse(c, frame, ModbusException::IllegalFunction));
    }

    // The whole frames that have come, one after another, until one waits
    // for a write; false when the connection is to be closed.
    bool process(Client& c) {
        std::size_t at = 0;
        bool keep = true;
        while (!c.write && c.in.size() - at >= kHeader) {
            const std::uint8_t* p = c.in.data() + at;
            unsigned length = be16(p + 4);
            if (be16(p + 2) != 0 || length < 2 || length > kMaxLength) {
                count(&ModbusCounts::malformed);
                keep = false;
                break;
            }
            std::size_t size = 6 + length;
            if (c.in.size() - at < size) break;
            c.lastRequest = SteadyClock::now();
            Next next = handle(c, std::span(p, size));
            if (next == Next::Malformed) count(&ModbusCounts::malformed);
            if (next == Next::Close || next == Next::Malformed) {
                keep = false;
                break;
            }
            at += size;
        }
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(at));
        return keep;
    }

    bool receive(Client& c) {
        std::array<std::uint8_t, kReadChunk> buf;
        ssize_t n = ::recv(c.fd, buf.data(), buf.size(), 0);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.in.insert(c.in.end(), buf.begin(), buf.begin() + n);
        return process(c);
    }

    void accept() {
        for (;;) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    acceptAgain = SteadyClock::now() + kAcceptPause;
                return;
            }
            if (clients.size() >= static_cast<std::size_t>(settings.maxClients)) {
                ::close(fd);
                count(&ModbusCounts::refused);
                continue;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Client c;
            c.fd = fd;
            c.lastRequest = SteadyClock::now();
            clients.push_back(std::move(c));
            count(&ModbusCounts::connections);
        }
    }

    // A write's reply, once it has run or its time is up.
    bool finishWrite(Client& c, SteadyClock::time_point now) {
        PendingWrite& w = *c.write;
        int outcome = w.outcome.load();
        if (outcome == 0 && now < w.deadline) return true;
        std::shared_ptr<PendingWrite> done = std::move(c.write);
        done->cancelled = true;
        c.lastRequest = now;
        mapping = modbus_mapping_t {};
        unsigned address = be16(&done->request[8]);
        mapping.start_registers = static_cast<int>(address);
        mapping.nb_registers = static_cast<int>(done->writes.size());
        mapping.tab_registers = registers.data();
        bool sent = outcome == 1 ? reply(c, done->request) : refuse(c, done->request, ModbusException::DeviceFailure);
        return sent && process(c);
    }

    SteadyClock::time_point nextDeadline(SteadyClock::time_point now) const {
        SteadyClock::time_point next = now + kLongestWait;
        for (const Client& c : clients)
            next = std::min(next, c.write ? c.write->deadline : c.lastRequest + std::chrono::seconds(settings.idleTimeout));
        return next;
    }

    void run() {
        std::vector<pollfd> fds;
        while (!stopping) {
            auto now = SteadyClock::now();
            fds.clear();
            fds.push_back({wake->fd(), POLLIN, 0});
            fds.push_back({now >= acceptAgain ? listenFd : -1, POLLIN, 0});
            for (const Client& c : clients) fds.push_back({c.fd, static_cast<short>(c.write ? 0 : POLLIN), 0});
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextDeadline(now) - now);
            if (acceptAgain > now) wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(acceptAgain - now));
            int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(wait.count(), 0)));
            if (ready < 0 && errno != EINTR) break;
            if (stopping) break;
            if (fds[0].revents) wake->drain();
            now = SteadyClock::now();
            std::size_t known = clients.size();  // those polled; accept() adds more
            for (std::size_t i = 0; i < known; ++i) {
                Client& c = clients[i];
                short revents = fds[i + 2].revents;
                bool keep = true;
                if (revents & (POLLERR | POLLNVAL)) keep = false;
                else if (revents & (POLLIN | POLLHUP)) keep = receive(c);
                if (keep && c.write) keep = finishWrite(c, now);
                if (keep && !c.write && now - c.lastRequest >= std::chrono::seconds(settings.idleTimeout)) {
                    count(&ModbusCounts::idle);
                    keep = false;
                }
                if (!keep) closeClient(c);
            }
            std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
            if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) accept();
        }
    }
};

std::unique_ptr<ModbusTcpServer::Unit> ModbusTcpServer::makeUnit(Port& port, std::string& why) const {
    const std::string& name = port.config().name;
    int id = settings_.unitOf(name);
    if (id < 0) id = port.config().number;
    if (id < 0 || id > 255) {
        why = "port " + name + " (no " + std::to_string(port.config().number) + ") has no unit id 0 .. 255";
        return nullptr;
    }
    for (const Unit* u : active_)
        if (u->unit == id && u->port->config().name != name) {
            why = "port " + name + ": unit " + std::to_string(id) + " is port " + u->port->config().name + "'s";
            return nullptr;
        }
    auto unit = std::make_unique<Unit>(port, id);
    for (const ModbusWriteMap& w : settings_.writes)
        if (w.port == name) unit->writes.push_back(&w);
    return unit;
}

ModbusTcpServer::ModbusTcpServer(const ModbusTcpSettings& settings, const std::vector<Port*>& ports, Output& output)
    : settings_(settings), output_(output) {
    for (Port* p : ports) {
        std::string why;
        std::unique_ptr<Unit> unit = makeUnit(*p, why);
        if (!unit) throw std::runtime_error("modbus-tcp: " + why);
        active_.push_back(unit.get());
        byPort_[p->config().name] = unit.get();
        units_.push_back(std::move(unit));
    }
    loop_ = std::make_unique<Loop>(settings_, active_, setMutex_, output_);
    loop_->listen();
    boundPort_ = loop_->boundPort();
}

ModbusTcpServer::~ModbusTcpServer() { finish(); }

ModbusTcpServer::Unit* ModbusTcpServer::unitByPort(std::string_view name) {
    auto it = byPort_.find(name);
    return it == byPort_.end() ? nullptr : it->second;
}

std::vector<std::string> ModbusTcpServer::portsChanged(const std::vector<Port*>& ports) {
    std::unique_lock set(setMutex_);
    // The units whose port is gone (removed, or replaced by a changed one).
    std::erase_if(active_, [&](const Unit* u) { return std::find(ports.begin(), ports.end(), u->port) == ports.end(); });
    byPort_.clear();
    for (Unit* u : active_) byPort_[u->port->config().name] = u;
    std::vector<std::string> unserved;
    for (Port* p : ports) {
        if (byPort_.count(p->config().name)) continue;
        std::string why;
        std::unique_ptr<Unit> unit = makeUnit(*p, why);
        if (!unit) {
            unserved.push_back(why);
            continue;
        }
        active_.push_back(unit.get());
        byPort_[p->config().name] = unit.get();
        units_.push_back(std::move(unit));
    }
    return unserved;
}

std::string ModbusTcpServer::served() const {
    std::shared_lock set(setMutex_);
    std::string text;
    for (const Unit* u : active_) text += (text.empty() ? "" : ", ") + u->port->config().name + " unit " + std::to_string(u->unit);
    return text;
}

std::string ModbusTcpServer::address() const { return hostAndPort(settings_.listen.host, boundPort_); }

ModbusCounts ModbusTcpServer::counts() const {
    std::lock_guard lock(loop_->countsMutex);
    return loop_->counts;
}

void ModbusTcpServer::start() {
    output_.addObserver(*this);
    observing_ = true;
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
    if (observing_) output_.removeObserver(*this);
    if (!observing_) return;
    ModbusCounts c = counts();
    output_.notice("modbus-tcp: " + std::to_string(c.requests) + " request(s) answered (" +
                   std::to_string(c.exceptions) + " with an exception, " + std::to_string(c.writes) + " write(s)), " +
                   std::to_string(c.connections) + " connection(s), " + std::to_string(c.refused) +
                   " refused (max_clients " + std::to_string(settings_.maxClients) + "), " +
                   std::to_string(c.malformed) + " closed for a malformed frame, " + std::to_string(c.idle) +
                   " for the idle time-out");
}

void ModbusTcpServer::pollDone(const PollReport& poll) {
    std::shared_lock set(setMutex_);
    if (Unit* u = unitByPort(poll.port)) u->image.applyPoll(poll);
}

void ModbusTcpServer::writeDone(const WriteReport& write) {
    std::shared_lock set(setMutex_);
    if (Unit* u = unitByPort(write.port)) u->image.applyWrite(write);
}

void ModbusTcpServer::lineChanged(const LineEvent& event) {
    std::shared_lock set(setMutex_);
    if (Unit* u = unitByPort(event.port)) u->image.setLine(event.open);
}

}  // namespace vxhost
