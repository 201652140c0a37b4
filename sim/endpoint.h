// The simulator's end of the serial line: a pseudo-terminal pair or a real tty.
#pragma once

#include <string>
#include <vector>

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

// Puts a terminal into raw 8-bit mode with the given speed and parity (no echo, no
// translation, no flow control). Throws std::system_error on failure.
void makeRaw(int fd, int baud, char parity);

// The speeds makeRaw sets, lowest first.
std::vector<int> ttySpeeds();

}  // namespace vxsim
