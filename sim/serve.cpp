#include "serve.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <ostream>
#include <system_error>

namespace vxsim {

namespace {

using Clock = std::chrono::steady_clock;

struct Outgoing {
    Clock::time_point due;
    Bytes bytes;
    std::size_t written = 0;
};

int msUntil(Clock::time_point t, Clock::time_point now) {
    if (t <= now) return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1;
    return static_cast<int>(std::min<long long>(ms, 60'000));
}

}  // namespace

void serve(int fd, Model& model, FaultInjector& faults, const ServeOptions& options, const volatile std::sig_atomic_t& stop) {
    sigset_t waitMask;
    sigprocmask(SIG_BLOCK, nullptr, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);

    std::deque<Outgoing> out;
    Clock::time_point lastByte = Clock::now();
    Clock::time_point lastDue = lastByte;
    std::uint8_t buf[4096];

    while (!stop) {
        Clock::time_point now = Clock::now();

        // Write what is due.
        while (!out.empty() && out.front().due <= now) {
            Outgoing& o = out.front();
            ssize_t n = write(fd, o.bytes.data() + o.written, o.bytes.size() - o.written);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) break;
                if (errno == EIO) {  // nobody on the other side of a tty: drop the answer
                    out.pop_front();
                    continue;
                }
                throw std::system_error(errno, std::generic_category(), "write");
            }
            o.written += static_cast<std::size_t>(n);
            if (o.written < o.bytes.size()) break;
            out.pop_front();
        }

        if (model.hasPartial() && now - lastByte >= std::chrono::milliseconds(options.gapMs)) {
            if (options.log) *options.log << "gap: partial request discarded" << std::endl;
            model.discardPartial();
        }

        int timeout = -1;
        bool wantWrite = false;
        if (!out.empty()) {
            // A due answer that did not go out waits for room (POLLOUT), not for a time.
            if (out.front().due <= now) wantWrite = true;
            else timeout = msUntil(out.front().due, now);
        }
        if (model.hasPartial()) {
            int gap = msUntil(lastByte + std::chrono::milliseconds(options.gapMs), now);
            timeout = timeout < 0 ? gap : std::min(timeout, gap);
        }

        pollfd p {fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
        timespec ts {};
        timespec* tsp = nullptr;
        if (timeout >= 0) {
            ts.tv_sec = timeout / 1000;
            ts.tv_nsec = static_cast<long>(timeout % 1000) * 1'000'000;
            tsp = &ts;
        }
        int r = ppoll(&p, 1, tsp, &waitMask);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "ppoll");
        }
        if (r == 0) continue;
        if (p.revents & POLLIN) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                lastByte = Clock::now();
                for (Exchange& ex : model.receive(ByteView(buf, static_cast<std::size_t>(n)))) {
                    if (options.log) *options.log << "rx " << toHex(ex.request) << std::endl;
                    if (!ex.answer) {
                        if (options.log) *options.log << "   (no answer)" << std::endl;
                        continue;
                    }
                    Delivery d = faults.deliver(model, std::move(*ex.answer));
                    if (options.log) {
                        Bytes all;
                        for (const Chunk& c : d.chunks) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
                        *options.log << "tx " << (d.chunks.empty() ? std::string("(dropped)") : toHex(all));
                        if (!d.faults.empty()) *options.log << "   [" << d.faults << "]";
                        *options.log << std::endl;
                    }
                    Clock::time_point base = std::max(lastByte, lastDue);
                    for (Chunk& c : d.chunks) {
                        base += std::chrono::milliseconds(c.delayMs);
                        out.push_back({base, std::move(c.bytes), 0});
                    }
                    lastDue = base;
                }
            } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
                throw std::system_error(errno, std::generic_category(), "read");
            } else if (n <= 0 && !(p.revents & POLLOUT)) {
                // End of file or a hung-up tty: do not spin.
                usleep(20'000);
            }
        } else if (p.revents & (POLLHUP | POLLERR)) {
            usleep(20'000);
        }
    }
}

}  // namespace vxsim
