#include "pty_peer.h"

#include "pty_pair.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace vxhost::test {

PtyPeer::PtyPeer(Handler handler) : handler_(std::move(handler)) {
    vxsim::PtyPair pair = vxsim::PtyPair::open({.nonBlocking = true, .holdSlave = false});
    slave_ = pair.path();
    master_ = pair.releaseMaster();
    thread_ = std::thread([this] { serve(); });
}

PtyPeer::~PtyPeer() { close(); }

void PtyPeer::close() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

void PtyPeer::send(const Bytes& bytes) {
    if (master_ >= 0) (void)!::write(master_, bytes.data(), bytes.size());
}

Bytes PtyPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void PtyPeer::serve() {
    Bytes pending;
    while (!stop_) {
        pollfd p {master_, POLLIN, 0};
        int r = ::poll(&p, 1, 10);
        if (r <= 0) continue;
        if (!(p.revents & POLLIN)) {
            // No slave open (between two opens by the host): wait for one.
            ::usleep(5000);
            continue;
        }
        std::uint8_t buf[256];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) {
            ::usleep(5000);
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            received_.insert(received_.end(), buf, buf + n);
        }
        pending.insert(pending.end(), buf, buf + n);
        Bytes answer = handler_(pending);
        if (!answer.empty()) send(answer);
    }
}

namespace {

std::vector<std::uint8_t> firstRegisters() {
    std::vector<std::uint8_t> r(256);
    for (int k = 0; k < 256; ++k) r[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>((k * 7 + 3) & 0xFF);
    return r;
}

}  // namespace

// The registers are filled before the peer's thread starts, which reads them
// (a pty's bytes order nothing for ThreadSanitizer).
TestDevice::TestDevice(std::vector<int> stations)
    : stations_(std::move(stations)), registers_(firstRegisters()), peer_([this](Bytes& pending) { return answer(pending); }) {}

std::uint8_t TestDevice::reg(int k) const {
    std::lock_guard lock(mutex_);
    return registers_.at(static_cast<std::size_t>(k));
}

Bytes TestDevice::answer(Bytes& pending) {
    Bytes out;
    for (;;) {
        // Drop bytes that start no request.
        while (!pending.empty() && pending[0] != 'Q' && pending[0] != 'W') pending.erase(pending.begin());
        if (pending.empty()) return out;
        if (pending[0] == 'Q') {
            if (pending.size() < 3) return out;
            int station = pending[1], count = pending[2];
            pending.erase(pending.begin(), pending.begin() + 3);
            bool known = false;
            {
                std::lock_guard lock(mutex_);
                known = std::find(stations_.begin(), stations_.end(), station) != stations_.end();
            }
            if (!known) continue;
            std::lock_guard lock(mutex_);
            out.push_back(static_cast<std::uint8_t>(station));
            for (int k = 0; k < count; ++k) out.push_back(registers_[static_cast<std::size_t>(k)]);
        } else {
            if (pending.size() < 4) return out;
            std::lock_guard lock(mutex_);
            registers_[pending[2]] = pending[3];
            pending.erase(pending.begin(), pending.begin() + 4);
        }
    }
}

InputQueue::InputQueue(const std::string& slavePath) : fd_(::open(slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + slavePath);
}

InputQueue::~InputQueue() { ::close(fd_); }

bool InputQueue::waitFor(std::size_t bytes, std::chrono::milliseconds limit) const {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int queued = 0;
        if (::ioctl(fd_, FIONREAD, &queued) == 0 && queued >= 0 && static_cast<std::size_t>(queued) >= bytes) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace vxhost::test

namespace vxhost::test {

void TestDevice::setStations(std::vector<int> stations) {
    std::lock_guard lock(mutex_);
    stations_ = std::move(stations);
}

}  // namespace vxhost::test
