// The simulator's end of the serial line: a pseudo-terminal pair, a real tty,
// or a TCP listener that takes one client at a time (as a terminal server's
// port does).
#pragma once

#include <string>
#include <vector>

#include "pty_pair.h"

namespace vxsim {

class Endpoint {
public:
    // A new pty pair. The slave side is put into raw mode at once and kept open, so the
    // master never sees EIO while the host closes and reopens its side.
    static Endpoint openPty();
    // A tty device in raw mode. parity: 'N', 'E' or 'O'.
    static Endpoint openTty(const std::string& path, int baud, char parity);

    Endpoint(Endpoint&& other) noexcept;
    Endpoint& operator=(Endpoint&&) = delete;
    Endpoint(const Endpoint&) = delete;
    ~Endpoint();

    int fd() const { return fd_; }                      // non-blocking, the simulator's side
    const std::string& path() const { return path_; }   // what the host opens

private:
    Endpoint(int fd, int keep, std::string path) : fd_(fd), keep_(keep), path_(std::move(path)) {}

    int fd_ = -1;
    int keep_ = -1;  // pty slave held open
    std::string path_;
};

class Listener {
public:
    // Listens on "[ADDR:]PORT" (ADDR: a name, an IPv4 address or an IPv6 one in
    // [ ]; loopback when left out; PORT 0: any free port).  Throws
    // std::invalid_argument for a bad text, std::system_error when it cannot.
    static Listener open(const std::string& wanted);

    Listener(Listener&& other) noexcept : fd_(other.fd_), address_(std::move(other.address_)) { other.fd_ = -1; }
    Listener& operator=(Listener&&) = delete;
    Listener(const Listener&) = delete;
    ~Listener();

    int fd() const { return fd_; }
    // What it listens on, as a host names it: "127.0.0.1:4001", "[::1]:4001".
    const std::string& address() const { return address_; }

private:
    Listener(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}
    int fd_ = -1;
    std::string address_;
};



}  // namespace vxsim
