#include "endpoint.h"

#include "pty_pair.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vxsim {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

Endpoint Endpoint::openPty() {
    PtyPair pair = PtyPair::open({.nonBlocking = true, .holdSlave = true});
    std::string path = pair.path();
    int slave = pair.releaseSlave();
    return Endpoint(pair.releaseMaster(), slave, path);
}

Endpoint Endpoint::openTty(const std::string& path, int baud, char parity) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) fail("open " + path);
    Endpoint ep(fd, -1, path);
    makeRaw(fd, baud, parity);
    return ep;
}

Listener Listener::open(const std::string& wanted) {
    std::string host = "127.0.0.1", port = wanted;
    if (!wanted.empty() && wanted.front() == '[') {
        auto close = wanted.find("]:");
        if (close == std::string::npos) throw std::invalid_argument("'" + wanted + "' must be [ADDRESS]:PORT");
        host = wanted.substr(1, close - 1);
        port = wanted.substr(close + 2);
    } else if (auto colon = wanted.rfind(':'); colon != std::string::npos) {
        host = wanted.substr(0, colon);
        port = wanted.substr(colon + 1);
    }
    if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
        std::stoul(port) > 65535)
        throw std::invalid_argument("'" + wanted + "' must be [ADDRESS:]PORT with PORT 0 to 65535");
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0)
        throw std::invalid_argument("cannot listen on '" + wanted + "': " + gai_strerror(rc));
    int fd = -1;
    int err = 0;
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 8) != 0) {
            err = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    if (fd < 0) {
        errno = err;
        fail("cannot listen on " + wanted);
    }
    sockaddr_storage bound {};
    socklen_t length = sizeof bound;
    char name[NI_MAXHOST] = "", service[NI_MAXSERV] = "";
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, name, sizeof name, service, sizeof service,
                NI_NUMERICHOST | NI_NUMERICSERV);
    std::string address = bound.ss_family == AF_INET6 ? "[" + std::string(name) + "]:" + service : std::string(name) + ":" + service;
    return Listener(fd, address);
}

Listener::~Listener() {
    if (fd_ >= 0) close(fd_);
}

Endpoint::Endpoint(Endpoint&& other) noexcept : fd_(other.fd_), keep_(other.keep_), path_(std::move(other.path_)) {
    other.fd_ = -1;
    other.keep_ = -1;
}

Endpoint::~Endpoint() {
    if (fd_ >= 0) close(fd_);
    if (keep_ >= 0) close(keep_);
}

}  // namespace vxsim
