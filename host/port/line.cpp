#include "line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

namespace vxhost {
namespace {

struct BaudRow {
    unsigned baud;
    speed_t speed;
};
constexpr std::array kBaudRates {
    BaudRow {300, B300},       BaudRow {600, B600},       BaudRow {1200, B1200},     BaudRow {2400, B2400},
    BaudRow {4800, B4800},     BaudRow {9600, B9600},     BaudRow {19200, B19200},   BaudRow {38400, B38400},
    BaudRow {57600, B57600},   BaudRow {115200, B115200}, BaudRow {230400, B230400}, BaudRow {460800, B460800},
    BaudRow {921600, B921600},
};

constexpr std::size_t kChunk = 4096;

std::string errnoText(int err) { return std::strerror(err); }

}  // namespace

bool isSupportedBaud(unsigned baud) {
    return std::any_of(kBaudRates.begin(), kBaudRates.end(), [&](const BaudRow& r) { return r.baud == baud; });
}

std::string describeFraming(const LineSettings& s) {
    return std::to_string(s.baud) + " " + std::to_string(s.dataBits) + s.parity + std::to_string(s.stopBits);
}

std::string_view lineStateName(LineState state) {
    switch (state) {
        case LineState::Open: return "open";
        case LineState::Lost: return "lost";
        case LineState::NotATerminal: return "not a terminal";
    }
    return "lost";
}

std::string lineDeviceProblem(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) return errno == ENOENT ? "" : "cannot be used: " + errnoText(errno);
    if (!S_ISCHR(st.st_mode)) return "is not a terminal";
    unsigned major = ::major(st.st_rdev);
    if (major >= 136 && major <= 143) return "";  // a pseudo-terminal
    // The kernel files each character device under its subsystem; terminals are "tty".
    std::error_code ec;
    auto subsystem = std::filesystem::read_symlink(
        "/sys/dev/char/" + std::to_string(major) + ":" + std::to_string(::minor(st.st_rdev)) + "/subsystem", ec);
    if (!ec && subsystem.filename() != "tty") return "is not a terminal";
    return "";
}

// Unix98 pseudo-terminal slaves: the framing bits mean nothing there (no wire),
// and a pty may refuse them, so they are left as the pty has them.
bool isPseudoTerminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    unsigned major = ::major(st.st_rdev);
    return major >= 136 && major <= 143;
}

SerialLine::SerialLine(LineSettings settings) : settings_(std::move(settings)), buffer_(kChunk) {}

SerialLine::~SerialLine() { close(); }

bool SerialLine::open() {
    close();
    if (gone_) return false;
    if (pty_) {
        struct stat st {};
        bool same = ::stat(settings_.device.c_str(), &st) == 0 && st.st_rdev == pty_->rdev &&
                    st.st_ctim.tv_sec == pty_->ctimeSec && st.st_ctim.tv_nsec == pty_->ctimeNsec;
        if (!same) {
            gone_ = true;
            error_ = settings_.device + " is not reopened: the pseudo-terminal it named is gone, and its number may "
                     "now be another program's; start again with the new pseudo-terminal's path, or name the line "
                     "by a link that is pointed at it";
            return false;
        }
    }
    int fd = ::open(settings_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error_ = "cannot open " + settings_.device + ": " + errnoText(errno);
        return false;
    }
    int waitFd = -1;
    auto failWith = [&](const std::string& what) {
        error_ = what + " " + settings_.device + ": " + errnoText(errno);
        ::close(fd);
        if (waitFd >= 0) ::close(waitFd);
        return false;
    };
    notATerminal_ = false;
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0) {
        notATerminal_ = errno == ENOTTY;
        return failWith("not a serial line:");
    }
    // The waiting descriptor, opened before the line becomes exclusive.  The
    // non-blocking one ignores VMIN and VTIME; this one's reads return with
    // the first input or after one tick (VMIN 0, VTIME 1).  It is opened
    // non-blocking too (a tty without CLOCAL would hold a blocking open until
    // its carrier comes) and made blocking after.
    waitFd = ::open(settings_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (waitFd >= 0) {
        int flags = ::fcntl(waitFd, F_GETFL);
        if (flags < 0 || ::fcntl(waitFd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            ::close(waitFd);
            waitFd = -1;
        }
    }
    if (::ioctl(fd, TIOCEXCL) != 0) return failWith("cannot take exclusive use of");
    const tcflag_t framing = CSIZE | PARENB | PARODD | CSTOPB;
    const tcflag_t keptFraming = tio.c_cflag & framing;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(framing | CRTSCTS);
    if (isPseudoTerminal(fd)) {
        tio.c_cflag |= keptFraming;
    } else {
        tio.c_cflag |= settings_.dataBits == 7 ? CS7 : CS8;
        if (settings_.parity != 'N') tio.c_cflag |= PARENB | (settings_.parity == 'O' ? PARODD : 0);
        if (settings_.stopBits == 2) tio.c_cflag |= CSTOPB;
    }
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = static_cast<cc_t>(kLineWaitTick.count() / 100);
    auto rate = std::find_if(kBaudRates.begin(), kBaudRates.end(), [&](const BaudRow& r) { return r.baud == settings_.baud; });
    speed_t speed = rate != kBaudRates.end() ? rate->speed : B9600;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return failWith("cannot set up");
    ::tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    waitFd_ = waitFd;
    begin_ = end_ = 0;
    error_.clear();
    lost_ = false;
    // A pty named by its number, not through a link, is known by its node.
    struct stat named {};
    struct stat opened {};
    if (!pty_ && isPseudoTerminal(fd) && ::lstat(settings_.device.c_str(), &named) == 0 && !S_ISLNK(named.st_mode) &&
        ::fstat(fd, &opened) == 0)
        pty_ = PtyIdentity {static_cast<unsigned long>(opened.st_rdev), static_cast<long long>(opened.st_ctim.tv_sec),
                            opened.st_ctim.tv_nsec};
    return true;
}

void SerialLine::close() {
    if (fd_ >= 0) {
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    if (waitFd_ >= 0) ::close(waitFd_);
    fd_ = -1;
    waitFd_ = -1;
    begin_ = end_ = 0;
}

LineState SerialLine::state() const {
    if (fd_ >= 0) return LineState::Open;
    return notATerminal_ ? LineState::NotATerminal : LineState::Lost;
}

bool SerialLine::takeLost() {
    bool lost = lost_;
    lost_ = false;
    return lost;
}

void SerialLine::lose(const std::string& what, int err) {
    error_ = settings_.device + ": " + what + (err ? ": " + errnoText(err) : std::string());
    lost_ = true;
    close();
}

bool SerialLine::fill() {
    if (fd_ < 0) return false;
    begin_ = end_ = 0;
    for (;;) {
        ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n > 0) {
            end_ = static_cast<std::size_t>(n);
            return true;
        }
        // A tty in raw mode with VMIN 0 reads 0 when nothing is waiting; a hang-up
        // shows in poll() (waitReadable).
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        lose("line lost", errno);
        return false;
    }
}

std::size_t SerialLine::readSlow(std::span<std::uint8_t> out, std::chrono::milliseconds wait) {
    if (out.empty()) return 0;
    if (begin_ == end_ && !fill() && wait.count() > 0 && waitReadable(wait)) fill();
    std::size_t n = std::min(out.size(), end_ - begin_);
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_), n, out.begin());
    begin_ += n;
    return n;
}

std::size_t SerialLine::write(std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    int stalls = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            lose("line lost", errno);
            break;
        }
        // The output queue is full: wait for room, but not for ever.
        pollfd p {fd_, POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0 && ++stalls >= 20) break;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            lose("line lost", 0);
            break;
        }
    }
    return sent;
}

std::vector<std::uint8_t> SerialLine::clearInput() {
    std::vector<std::uint8_t> dropped(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                                      buffer_.begin() + static_cast<std::ptrdiff_t>(end_));
    begin_ = end_ = 0;
    if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
    return dropped;
}

bool SerialLine::waitReadable(std::chrono::milliseconds timeout) {
    if (begin_ != end_) return true;
    if (fd_ < 0) {
        std::this_thread::sleep_for(timeout);
        return false;
    }
    if (waitFd_ >= 0 && timeout >= kLineWaitTick) {
        // Waiting for a reply: one call waits and takes the input.
        for (;;) {
            ssize_t n = ::read(waitFd_, buffer_.data(), buffer_.size());
            if (n > 0) {
                begin_ = 0;
                end_ = static_cast<std::size_t>(n);
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                lose("line lost", errno);
                return false;
            }
            break;
        }
        // Nothing within the tick, or the line hung up (a read then returns
        // at once): poll() tells which, without waiting.
        timeout = std::chrono::milliseconds(0);
    }
    pollfd p {fd_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    if (!(p.revents & (POLLERR | POLLHUP | POLLNVAL))) return (p.revents & POLLIN) != 0;
    // Hung up: hand out what is still waiting, then the line is lost.
    if (fill()) return true;
    if (fd_ >= 0) lose("line hung up", 0);
    return false;
}

}  // namespace vxhost
