// A local line: a tty in raw mode, exclusive, non-blocking, with a blocking
// descriptor beside it for the wait for a reply; or the slave side of a
// pseudo-terminal, the same way.
#include <fcntl.h>
#include <linux/serial.h>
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
#include <optional>

#include "line.h"
#include "line_kinds.h"

namespace vxhost {
namespace {

struct BaudRow {
    unsigned baud;
    speed_t speed;
};
constexpr std::array kTtySpeeds {
    BaudRow {300, B300},       BaudRow {600, B600},       BaudRow {1200, B1200},     BaudRow {2400, B2400},
    BaudRow {4800, B4800},     BaudRow {9600, B9600},     BaudRow {19200, B19200},   BaudRow {38400, B38400},
    BaudRow {57600, B57600},   BaudRow {115200, B115200}, BaudRow {230400, B230400}, BaudRow {460800, B460800},
    BaudRow {921600, B921600},
};

// Unix98 pseudo-terminal slaves: the framing bits mean nothing there (no wire),
// and a pty may refuse them, so they are left as the pty has them.
bool isPseudoTerminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    unsigned major = ::major(st.st_rdev);
    return major >= 136 && major <= 143;
}

// RS-485 as the port asks for it: RTS on while sending, and the delays.
serial_rs485 wantedRs485(const Rs485Settings& want) {
    serial_rs485 rs {};
    rs.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    rs.delay_rts_before_send = want.delayBeforeMs;
    rs.delay_rts_after_send = want.delayAfterMs;
    return rs;
}

// Sets RS-485 on the tty; "" when the kernel took it all, else why not.  The
// kernel answers with what it set (a driver drops what it cannot do); what
// it did not take is put back as it was.
std::string setRs485(int fd, const Rs485Settings& want, const std::string& device) {
    serial_rs485 before {};
    const bool known = ::ioctl(fd, TIOCGRS485, &before) == 0;
    serial_rs485 rs = wantedRs485(want);
    if (::ioctl(fd, TIOCSRS485, &rs) != 0) return "cannot set RS-485 on " + device + ": " + std::strerror(errno);
    std::string differs;
    if (!(rs.flags & SER_RS485_ENABLED))
        differs = "its driver does not turn RS-485 on";
    else if (!(rs.flags & SER_RS485_RTS_ON_SEND) || (rs.flags & SER_RS485_RTS_AFTER_SEND))
        differs = "its driver keeps RTS on after sending, not while sending";
    else if (rs.delay_rts_before_send != want.delayBeforeMs)
        differs = "the kernel set the delay before sending to " + std::to_string(rs.delay_rts_before_send) + " ms, not " +
                  std::to_string(want.delayBeforeMs);
    else if (rs.delay_rts_after_send != want.delayAfterMs)
        differs = "the kernel set the delay after sending to " + std::to_string(rs.delay_rts_after_send) + " ms, not " +
                  std::to_string(want.delayAfterMs);
    if (differs.empty()) return "";
    if (known) ::ioctl(fd, TIOCSRS485, &before);
    return "cannot set RS-485 on " + device + ": " + differs;
}

class TtyBackend final : public LineBackend {
public:
    ~TtyBackend() override { close(); }

    bool open(const LineSettings& settings, const StopSource*) override {
        notATerminal_ = false;
        const std::string& device = settings.device;
        if (gone_) return false;  // with the reason given when it went
        if (pty_) {
            struct stat st {};
            bool same = ::stat(device.c_str(), &st) == 0 && st.st_rdev == pty_->rdev &&
                        st.st_ctim.tv_sec == pty_->ctimeSec && st.st_ctim.tv_nsec == pty_->ctimeNsec;
            if (!same) {
                gone_ = true;
                return refuse(device + " is not reopened: the pseudo-terminal it named is gone, and its number may "
                                       "now be another program's; start again with the new pseudo-terminal's path, or "
                                       "name the line by a link that is pointed at it");
            }
        }
        int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return refuse("cannot open " + device + ": " + std::strerror(errno));
        int waitFd = -1;
        auto failWith = [&](const std::string& what) {
            std::string message = what + " " + device + ": " + std::strerror(errno);
            ::close(fd);
            if (waitFd >= 0) ::close(waitFd);
            return refuse(std::move(message));
        };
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
        waitFd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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
            tio.c_cflag |= settings.dataBits == 7 ? CS7 : CS8;
            if (settings.parity != 'N') tio.c_cflag |= PARENB | (settings.parity == 'O' ? PARODD : 0);
            if (settings.stopBits == 2) tio.c_cflag |= CSTOPB;
        }
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = static_cast<cc_t>(kLineWaitTick.count() / 100);
        auto rate = std::find_if(kTtySpeeds.begin(), kTtySpeeds.end(),
                                 [&](const BaudRow& r) { return r.baud == settings.baud; });
        speed_t speed = rate != kTtySpeeds.end() ? rate->speed : B9600;
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
        if (::tcsetattr(fd, TCSANOW, &tio) != 0) return failWith("cannot set up");
        if (settings.rs485.enabled) {
            std::string refused = setRs485(fd, settings.rs485, device);
            if (!refused.empty()) {
                ::close(fd);
                if (waitFd >= 0) ::close(waitFd);
                return refuse(std::move(refused));
            }
        }
        ::tcflush(fd, TCIOFLUSH);
        fd_ = fd;
        waitFd_ = waitFd;
        // A pty named by its number, not through a link, is known by its node.
        struct stat named {};
        struct stat opened {};
        if (!pty_ && isPseudoTerminal(fd) && ::lstat(device.c_str(), &named) == 0 && !S_ISLNK(named.st_mode) &&
            ::fstat(fd, &opened) == 0)
            pty_ = PtyIdentity {static_cast<unsigned long>(opened.st_rdev), static_cast<long long>(opened.st_ctim.tv_sec),
                                opened.st_ctim.tv_nsec};
        return true;
    }

    void close() override {
        if (fd_ >= 0) {
            ::ioctl(fd_, TIOCNXCL);
            ::close(fd_);
        }
        if (waitFd_ >= 0) ::close(waitFd_);
        fd_ = -1;
        waitFd_ = -1;
    }

    long receive(std::span<std::uint8_t> out) override {
        for (;;) {
            ssize_t n = ::read(fd_, out.data(), out.size());
            if (n >= 0) return n;  // raw mode with VMIN 0 reads 0 when nothing waits; a hang-up shows in poll()
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return fail("line lost", errno);
        }
    }

    long await(std::span<std::uint8_t> out, std::chrono::milliseconds timeout) override {
        if (waitFd_ >= 0 && timeout >= kLineWaitTick) {
            // Waiting for a reply: one call waits and takes the input.
            for (;;) {
                ssize_t n = ::read(waitFd_, out.data(), out.size());
                if (n > 0) return n;
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail("line lost", errno);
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
        if (r <= 0) return 0;
        if (!(p.revents & (POLLERR | POLLHUP | POLLNVAL))) return (p.revents & POLLIN) ? receive(out) : 0;
        // Hung up: hand out what is still waiting, then the line is lost.
        long n = receive(out);
        return n != 0 ? n : fail("line hung up");
    }

    long send(std::span<const std::uint8_t> bytes) override {
        std::size_t sent = 0;
        int stalls = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + sent, bytes.size() - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail("line lost", errno);
            // The output queue is full: wait for room, but not for ever.
            pollfd p {fd_, POLLOUT, 0};
            if (::poll(&p, 1, 100) <= 0 && ++stalls >= 20) break;
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return fail("line lost");
        }
        return static_cast<long>(sent);
    }

    long discardInput(std::vector<std::uint8_t>&) override {
        ::tcflush(fd_, TCIFLUSH);
        return 0;
    }

    bool notATerminal() const override { return notATerminal_; }
    bool reopensByName() const override { return !pty_; }
    bool gone() const override { return gone_; }

private:
    int fd_ = -1;
    // A second, blocking descriptor of the same device for the wait; -1 when
    // it could not be opened (poll() then does the waiting).
    int waitFd_ = -1;
    bool notATerminal_ = false;
    // The pseudo-terminal a line named by its number was when it opened:
    // its device number and when its node was made.
    struct PtyIdentity {
        unsigned long rdev;
        long long ctimeSec;
        long ctimeNsec;
    };
    std::optional<PtyIdentity> pty_;
    bool gone_ = false;
};

}  // namespace

std::unique_ptr<LineBackend> makeTtyBackend() { return std::make_unique<TtyBackend>(); }

Rs485Answer askRs485(const std::string& device) {
    int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {Rs485Answer::Missing, ""};
        return {Rs485Answer::Unasked, std::strerror(errno)};
    }
    serial_rs485 rs {};
    int rc = ::ioctl(fd, TIOCGRS485, &rs);
    int err = errno;
    ::close(fd);
    if (rc != 0) return {Rs485Answer::None, std::strerror(err)};
    if (!(rs.flags & SER_RS485_ENABLED)) return {Rs485Answer::Has, "off now"};
    return {Rs485Answer::Has, std::string("on now, RTS ") + ((rs.flags & SER_RS485_RTS_ON_SEND) ? "on" : "off") +
                                    " while sending, " + std::to_string(rs.delay_rts_before_send) + " ms before and " +
                                    std::to_string(rs.delay_rts_after_send) + " ms after"};
}

}  // namespace vxhost
