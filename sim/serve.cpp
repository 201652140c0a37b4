#include "serve.h"

#include "com_port_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <ostream>
#include <string_view>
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

// What the loop waits for next: input always, room to write when an answer is
// due, and at most `timeoutMs` (-1: no limit).
struct Wait {
    bool wantWrite = false;
    int timeoutMs = -1;
};

// One serving session: the line, the model, the answers waiting to go out.
class Server {
public:
    Server(int fd, Model& model, FaultInjector& faults, const ServeOptions& options)
        : fd_(fd), model_(model), faults_(faults), options_(options) {
        sigprocmask(SIG_BLOCK, nullptr, &waitMask_);
        sigdelset(&waitMask_, SIGINT);
        sigdelset(&waitMask_, SIGTERM);
        if (options_.comPort) control_ = options_.comPort->greeting();
    }

    void run(const volatile std::sig_atomic_t& stop) {
        while (!stop && !ended_) {
            Clock::time_point now = Clock::now();
            writeDue(now);
            dropStalePartial(now);
            short revents = 0;
            if (!waitForLine(nextWait(now), revents)) continue;
            if ((revents & POLLIN) || (options_.client && (revents & (POLLHUP | POLLERR)))) readLine(revents);
            else if (revents & (POLLHUP | POLLERR)) usleep(20'000);
        }
    }

private:
    // A client that went away ends the session; anything else is a fault.
    bool clientGone(int err) {
        if (!options_.client || (err != EPIPE && err != ECONNRESET && err != ETIMEDOUT)) return false;
        ended_ = true;
        return true;
    }

    // The server's own Telnet bytes go out between two answers, never inside one.
    void writeControl() {
        while (!control_.empty() && (out_.empty() || out_.front().written == 0)) {
            ssize_t n = write(fd_, control_.data(), control_.size());
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR || clientGone(errno)) return;
                throw std::system_error(errno, std::generic_category(), "write");
            }
            control_.erase(control_.begin(), control_.begin() + n);
        }
    }

    // Writes the answers that are due, as far as the line takes them.
    void writeDue(Clock::time_point now) {
        writeControl();
        while (!out_.empty() && out_.front().due <= now) {
            Outgoing& o = out_.front();
            ssize_t n = write(fd_, o.bytes.data() + o.written, o.bytes.size() - o.written);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR || clientGone(errno)) return;
                if (errno == EIO) {  // nobody on the other side of a tty: drop the answer
                    out_.pop_front();
                    continue;
                }
                throw std::system_error(errno, std::generic_category(), "write");
            }
            o.written += static_cast<std::size_t>(n);
            if (o.written < o.bytes.size()) return;
            out_.pop_front();
            writeControl();
        }
    }

    // A partial request followed by the gap's silence is thrown away.
    void dropStalePartial(Clock::time_point now) {
        if (model_.hasPartial() && now - lastByte_ >= gap()) {
            if (options_.log) *options_.log << "gap: partial request discarded" << std::endl;
            model_.discardPartial();
        }
    }

    Wait nextWait(Clock::time_point now) const {
        Wait w;
        w.wantWrite = !control_.empty();
        if (!out_.empty()) {
            // A due answer that did not go out waits for room (POLLOUT), not for a time.
            if (out_.front().due <= now) w.wantWrite = true;
            else w.timeoutMs = msUntil(out_.front().due, now);
        }
        if (model_.hasPartial()) {
            int untilGap = msUntil(lastByte_ + gap(), now);
            w.timeoutMs = w.timeoutMs < 0 ? untilGap : std::min(w.timeoutMs, untilGap);
        }
        return w;
    }

    // Waits with the stop signals let through; false when nothing happened.
    bool waitForLine(const Wait& w, short& revents) {
        pollfd p[2] {{fd_, static_cast<short>(POLLIN | (w.wantWrite ? POLLOUT : 0)), 0}, {options_.listenFd, POLLIN, 0}};
        timespec ts {};
        timespec* tsp = nullptr;
        if (w.timeoutMs >= 0) {
            ts.tv_sec = w.timeoutMs / 1000;
            ts.tv_nsec = static_cast<long>(w.timeoutMs % 1000) * 1'000'000;
            tsp = &ts;
        }
        int r = ppoll(p, options_.listenFd >= 0 ? 2 : 1, tsp, &waitMask_);
        if (r < 0) {
            if (errno == EINTR) return false;
            throw std::system_error(errno, std::generic_category(), "ppoll");
        }
        if (p[1].revents & POLLIN) ended_ = true;  // a new client: it takes the line
        revents = p[0].revents;
        return r > 0 && !ended_;
    }

    // Reads what the line has and hands it to the model.
    void readLine(short revents) {
        ssize_t n = read(fd_, buf_, sizeof buf_);
        if (n > 0) {
            lastByte_ = Clock::now();
            ByteView got(buf_, static_cast<std::size_t>(n));
            if (options_.comPort) {
                data_.clear();
                Purge purge = options_.comPort->receive(got, data_, control_);
                if (purge.input) model_.discardPartial();
                if (purge.output) std::erase_if(out_, [](const Outgoing& o) { return o.written == 0; });
                got = data_;
            }
            if (!got.empty())
                for (Exchange& ex : model_.receive(got)) answer(ex);
        } else if (n == 0 && options_.client) {
            ended_ = true;  // the client closed
        } else if (n < 0 && clientGone(errno)) {
        } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
            throw std::system_error(errno, std::generic_category(), "read");
        } else if (n <= 0 && !(revents & POLLOUT)) {
            // End of file or a hung-up tty: do not spin.
            usleep(20'000);
        }
    }

    // Puts the model's answer to one request through the fault injector and
    // queues its pieces behind the answers already waiting.
    void answer(Exchange& ex) {
        if (options_.log) *options_.log << "rx " << toHex(ex.request) << std::endl;
        if (!ex.answer) {
            if (options_.log) *options_.log << "   (no answer)" << std::endl;
            if (options_.answers) logAnswer(ex.request, nullptr);
            return;
        }
        Delivery d = faults_.deliver(model_, std::move(*ex.answer));
        if (options_.log) logDelivery(d);
        if (options_.answers) logAnswer(ex.request, &d);
        Clock::time_point base = std::max(lastByte_, lastDue_);
        for (Chunk& c : d.chunks) {
            base += std::chrono::milliseconds(c.delayMs);
            out_.push_back({base, options_.comPort ? ComPortServer::escape(c.bytes) : std::move(c.bytes), 0});
        }
        lastDue_ = base;
    }

    void logDelivery(const Delivery& d) const {
        *options_.log << "tx " << (d.chunks.empty() ? std::string("(dropped)") : toHex(d.sent()));
        if (!d.faults.empty()) *options_.log << "   [" << d.faults << "]";
        *options_.log << std::endl;
    }

    // One line of the answer log (d null: the model did not answer). Hex digits,
    // blanks and fault names need no escaping in JSON.
    void logAnswer(ByteView request, const Delivery* d) {
        std::ostream& out = *options_.answers;
        out << "{\"n\":" << ++answered_ << ",\"rx\":\"" << toHex(request) << "\",\"tx\":";
        if (d && !d->chunks.empty()) out << '"' << toHex(d->sent()) << '"';
        else out << "null";
        out << ",\"faults\":[";
        std::string_view faults = d ? std::string_view(d->faults) : std::string_view();
        for (bool first = true; !faults.empty(); first = false) {
            std::size_t comma = std::min(faults.find(','), faults.size());
            out << (first ? "" : ",") << '"' << faults.substr(0, comma) << '"';
            faults.remove_prefix(std::min(comma + 1, faults.size()));
        }
        out << "]}" << std::endl;
    }

    std::chrono::milliseconds gap() const { return std::chrono::milliseconds(options_.gapMs); }

    int fd_;
    Model& model_;
    FaultInjector& faults_;
    const ServeOptions& options_;
    sigset_t waitMask_ {};
    std::deque<Outgoing> out_;
    Bytes control_;  // the server's Telnet answers, waiting to go out
    Bytes data_;     // the data bytes of what a Telnet client sent
    bool ended_ = false;
    Clock::time_point lastByte_ = Clock::now();
    Clock::time_point lastDue_ = lastByte_;
    long answered_ = 0;
    std::uint8_t buf_[4096];
};

}  // namespace

void serve(int fd, Model& model, FaultInjector& faults, const ServeOptions& options, const volatile std::sig_atomic_t& stop) {
    Server(fd, model, faults, options).run(stop);
}

void serveClients(int listenFd, Model& model, FaultInjector& faults, ServeOptions options, bool comPort,
                  const volatile std::sig_atomic_t& stop) {
    sigset_t waitMask;
    sigprocmask(SIG_BLOCK, nullptr, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    options.client = true;
    options.listenFd = listenFd;
    while (!stop) {
        pollfd p {listenFd, POLLIN, 0};
        if (ppoll(&p, 1, nullptr, &waitMask) <= 0) continue;
        // The newest client waiting takes the line; older ones are let go.
        int client = -1;
        for (int next; (next = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            if (client >= 0) close(client);
            client = next;
        }
        if (client < 0) continue;
        int on = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (options.log) *options.log << "client connected" << std::endl;
        model.discardPartial();
        ComPortServer server(options.log);
        options.comPort = comPort ? &server : nullptr;
        try {
            serve(client, model, faults, options, stop);
        } catch (...) {
            close(client);
            throw;
        }
        close(client);
        if (options.log) *options.log << "client gone" << std::endl;
    }
}

}  // namespace vxsim
