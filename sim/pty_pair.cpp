#include "pty_pair.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vxsim {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

struct Speed {
    int baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
                             {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

}  // namespace

void makeRaw(int fd, int baud, char parity) {
    termios t {};
    if (tcgetattr(fd, &t) != 0) fail("tcgetattr");
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CSTOPB | CRTSCTS);
    if (parity == 'E') t.c_cflag |= PARENB;
    if (parity == 'O') t.c_cflag |= PARENB | PARODD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (baud > 0) {
        const Speed* s = nullptr;
        for (const Speed& row : kSpeeds)
            if (row.baud == baud) s = &row;
        if (!s) throw std::invalid_argument("unsupported baud rate " + std::to_string(baud));
        cfsetispeed(&t, s->code);
        cfsetospeed(&t, s->code);
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0) fail("tcsetattr");
}

std::vector<int> ttySpeeds() {
    std::vector<int> speeds;
    for (const Speed& row : kSpeeds) speeds.push_back(row.baud);
    return speeds;
}

PtyPair PtyPair::open(Options options) {
    PtyPair p;  // closes what it holds if a step below fails
    p.master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.master_ < 0) fail("posix_openpt");
    if (grantpt(p.master_) != 0 || unlockpt(p.master_) != 0) fail("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(p.master_, name, sizeof name) != 0) fail("ptsname");
    p.path_ = name;
    if (options.holdSlave) {
        p.slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (p.slave_ < 0) fail(std::string("open ") + name);
        makeRaw(p.slave_, 0, 'N');
    }
    if (options.nonBlocking) {
        int flags = fcntl(p.master_, F_GETFL);
        if (flags < 0 || fcntl(p.master_, F_SETFL, flags | O_NONBLOCK) != 0) fail("fcntl");
    }
    return p;
}

PtyPair::PtyPair(PtyPair&& other) noexcept
    : master_(other.master_), slave_(other.slave_), path_(std::move(other.path_)) {
    other.master_ = -1;
    other.slave_ = -1;
}

PtyPair::~PtyPair() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

int PtyPair::releaseMaster() {
    int fd = master_;
    master_ = -1;
    return fd;
}

int PtyPair::releaseSlave() {
    int fd = slave_;
    slave_ = -1;
    return fd;
}

}  // namespace vxsim
