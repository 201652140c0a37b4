#include "net_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "line.h"
#include "stop.h"

namespace vxhost {
namespace {

using Clock = std::chrono::steady_clock;

struct AddressList {
    addrinfo* list = nullptr;
    int rc = 0;
    AddressList() = default;
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;
    ~AddressList() {
        if (list) ::freeaddrinfo(list);
    }
};

int lookUp(const std::string& host, const std::string& service, int flags, addrinfo*& out) {
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags | AI_NUMERICSERV;  // every address: a host with loopback only has "localhost" too
    return ::getaddrinfo(host.c_str(), service.c_str(), &hints, &out);
}

bool stopped(const StopSource* stop) { return stop && stop->stopRequested(); }

std::string seconds(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d + std::chrono::milliseconds(500)).count()) + " s";
}

// A name lookup can hang on a dead name server for far longer than any
// time-out of ours: it runs on a thread of its own, which finishes (and
// frees what it found) by itself when nobody waits any more.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    AddressList result;
};

// The addresses of host:service; false with `why` set when there are none.
bool resolve(const std::string& host, const std::string& service, Clock::time_point deadline, Clock::duration timeout,
             const StopSource* stop, AddressList& out, std::string& why) {
    if (lookUp(host, service, AI_NUMERICHOST, out.list) == 0) return true;
    out.list = nullptr;
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host, service] {
            addrinfo* list = nullptr;
            int rc = lookUp(host, service, 0, list);
            std::lock_guard lock(lookup->mutex);
            lookup->result.list = list;
            lookup->result.rc = rc;
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        out.rc = lookUp(host, service, 0, out.list);  // no thread to spare: look up here
        if (out.rc == 0) return true;
        why = "cannot resolve " + host + ": " + ::gai_strerror(out.rc);
        return false;
    }
    std::unique_lock lock(lookup->mutex);
    while (!lookup->finished && !stopped(stop) && Clock::now() < deadline)
        lookup->done.wait_for(lock, std::min<Clock::duration>(deadline - Clock::now(), kLineWaitTick));
    if (!lookup->finished) {
        why = stopped(stop) ? "stopped" : "cannot resolve " + host + ": no answer within " + seconds(timeout);
        return false;
    }
    if (lookup->result.rc != 0) {
        why = "cannot resolve " + host + ": " + ::gai_strerror(lookup->result.rc);
        return false;
    }
    std::swap(out.list, lookup->result.list);
    return true;
}

std::string addressText(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST] = "";
    char port[NI_MAXSERV] = "";
    if (::getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    return address->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}

void setUp(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    int idle = 10, interval = 5, count = 3;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    auto toTimeval = [](std::chrono::milliseconds ms) {
        return timeval {static_cast<time_t>(ms.count() / 1000), static_cast<suseconds_t>(ms.count() % 1000 * 1000)};
    };
    timeval receive = toTimeval(kLineWaitTick), send = toTimeval(kSendStall);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// One address: 0 when connected, else the errno of the failure (ETIMEDOUT
// when the deadline passed, ECANCELED on a stop).
int connectOne(int fd, const addrinfo& a, Clock::time_point deadline, const StopSource* stop) {
    if (::connect(fd, a.ai_addr, a.ai_addrlen) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    for (;;) {
        if (stopped(stop)) return ECANCELED;
        auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return ETIMEDOUT;
        auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(std::min<Clock::duration>(left, kLineWaitTick));
        pollfd p {fd, POLLOUT, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(slice.count(), 1)));
        if (r < 0 && errno != EINTR) return errno;
        if (r <= 0) continue;
        int err = 0;
        socklen_t length = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) return errno;
        return err;
    }
}

}  // namespace

TcpConnection connectTcp(const std::string& host, const std::string& service, std::chrono::milliseconds timeout,
                         const StopSource* stop) {
    TcpConnection c;
    const auto deadline = Clock::now() + timeout;
    AddressList addresses;
    if (!resolve(host, service, deadline, timeout, stop, addresses, c.error)) return c;
    int last = EADDRNOTAVAIL;
    for (const addrinfo* a = addresses.list; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            last = errno;
            continue;
        }
        const auto began = Clock::now();
        last = connectOne(fd, *a, deadline, stop);
        if (last == 0) {
            c.took = Clock::now() - began;
            setUp(fd);
            c.fd = fd;
            c.peer = addressText(a->ai_addr, a->ai_addrlen);
            return c;
        }
        ::close(fd);
        if (last == ETIMEDOUT || last == ECANCELED) break;
    }
    c.error = last == ETIMEDOUT ? "no answer within " + seconds(timeout) : last == ECANCELED ? "stopped" : std::strerror(last);
    return c;
}

}  // namespace vxhost
