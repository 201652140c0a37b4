// One port's line, whatever carries it: a tty or the slave side of a
// pseudo-terminal, a raw TCP socket to a terminal server, or an RFC 2217
// server.  The kinds sit behind one small record of functions (LineBackend);
// what every kind shares is here: input is read in chunks into a host buffer
// so that a plug-in taking one byte per call costs no system call per byte,
// clearing, the blocking wait for a reply, and the state: a line that fails
// (device unplugged, pty closed, connection dropped) is closed and marked lost
// with the reason; open() tries again.  A pseudo-terminal named by its number
// (/dev/pts/N, not a link) is reopened only while it is the same pty: once
// that pty is gone the kernel gives its number to the next program that asks
// for one, and a reopen would talk to that program.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "line_settings.h"
#include "results.h"

namespace vxhost {

class StopSource;

// What a local device's driver says of RS-485 when asked (TIOCGRS485; the
// device is opened without waiting for a carrier, and nothing is changed):
// it is not there; it has RS-485 settings ("off now", or how they are now;
// the driver may still refuse some when they are set); it has none (the
// kernel's reason, "Inappropriate ioctl for device"); or it could not be
// asked (why: in use, no permission).
struct Rs485Answer {
    enum Kind { Missing, Has, None, Unasked } kind;
    std::string text;
};
Rs485Answer askRs485(const std::string& device);

// The line's read timer for the blocking waits: a tty's VTIME (tenths of a
// second), a socket's receive time-out.
inline constexpr std::chrono::milliseconds kLineWaitTick {100};

// What a kind of line does.  Every call returns the bytes it moved (0: none
// now) or kLineFailed, with what failed in failure() ("line hung up",
// "connection closed by the server") and errno's value in failureErrno() (0
// when none applies); the SerialLine around it names the line and closes it.
// After a failed open, failure() is the whole message.
inline constexpr long kLineFailed = -1;

class LineBackend {
public:
    virtual ~LineBackend() = default;
    // Opens the line (closed before); false with failure() set.  A stop
    // request ends a wait for a network peer early.
    virtual bool open(const LineSettings& settings, const StopSource* stop) = 0;
    virtual void close() = 0;
    // Input that is waiting, without waiting.
    virtual long receive(std::span<std::uint8_t> out) = 0;
    // Waits at most about `timeout` (a wait of kLineWaitTick or more may last
    // one tick longer) for input and takes what came.
    virtual long await(std::span<std::uint8_t> out, std::chrono::milliseconds timeout) = 0;
    // Sends the bytes, waiting a little when the line is not ready; returns
    // how many went out.
    virtual long send(std::span<const std::uint8_t> bytes) = 0;
    // Throws away input not yet read (the host's buffer is the line's);
    // input it had to read to do so is appended to `dropped`.
    virtual long discardInput(std::vector<std::uint8_t>& dropped) = 0;
    // A local device that is there but is not a terminal.
    virtual bool notATerminal() const { return false; }
    // A line that took settings from its server: the settings it runs with.
    virtual std::string negotiated() const { return {}; }
    // False for a pseudo-terminal named by its number: it is reopened only
    // while the same pty is there.
    virtual bool reopensByName() const { return true; }
    // Such a pty is gone: the line is not opened again.
    virtual bool gone() const { return false; }

    const std::string& failure() const { return failure_; }
    int failureErrno() const { return failureErrno_; }

protected:
    // An open that failed, with the whole message.
    bool refuse(std::string message) {
        fail(std::move(message));
        return false;
    }
    long fail(std::string what, int err = 0) {
        failure_ = std::move(what);
        failureErrno_ = err;
        return kLineFailed;
    }

private:
    std::string failure_;
    int failureErrno_ = 0;
};

// The backend of a line's kind.
std::unique_ptr<LineBackend> makeLineBackend(LineKind kind);

class SerialLine {
public:
    explicit SerialLine(LineSettings settings);
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    const LineSettings& settings() const { return settings_; }
    void setDevice(std::string device) { settings_.device = std::move(device); }
    bool isNetwork() const { return isNetworkLine(settings_); }

    // Opens (or reopens) the line; false with error() set when it fails.  A
    // stop request ends the wait for a network line's server.
    bool open(const StopSource* stop = nullptr);
    void close();
    bool isOpen() const { return open_; }
    LineState state() const;
    // Why the last open failed or the line was lost.
    const std::string& error() const { return error_; }
    // What an open network line runs with as its server reported it ("" for
    // a local line): "connected to ADDRESS" and the settings negotiated.
    const std::string& opened() const { return opened_; }
    // True once after the open line failed; the line is closed then.
    bool takeLost();
    // False for a pseudo-terminal named by its number: it is reopened only
    // while the same pty is there.
    bool reopensByName() const { return backend_->reopensByName(); }
    // The pty named by its number is gone: the line is not opened again.
    bool gone() const { return backend_->gone(); }

    // One buffered byte, if there is one; no system call.
    bool takeByte(std::uint8_t& out) {
        if (begin_ == end_) return false;
        out = buffer_[begin_++];
        return true;
    }
    // Hands out buffered input, refilling the buffer from the line when it is
    // empty.  With wait > 0 and nothing available, waits that long for input
    // first.  Returns the number of bytes placed in out.
    std::size_t read(std::span<std::uint8_t> out, std::chrono::milliseconds wait = {}) {
        // The plug-ins take their replies one byte per call.
        if (out.size() == 1 && begin_ != end_) {
            out[0] = buffer_[begin_++];
            return 1;
        }
        return readSlow(out, wait);
    }
    // Sends all bytes, waiting briefly when the line is not ready.  Returns
    // the number of bytes sent.
    std::size_t write(std::span<const std::uint8_t> bytes);
    // Discards the input waiting (the kernel's queue, the server's with RFC
    // 2217, and the host buffer); returns the bytes the host had to read or
    // held.
    std::vector<std::uint8_t> clearInput();

    // Waits at most timeout for input (or a line failure); no busy loop: with
    // the line closed it simply sleeps.  True when input is ready to read.
    // A wait of kLineWaitTick or more waits for input and reads it in one
    // system call that the line's timer ends after one tick without input; it
    // may so wait up to one tick longer than asked.
    bool waitReadable(std::chrono::milliseconds timeout);

    std::size_t buffered() const { return end_ - begin_; }

private:
    std::size_t readSlow(std::span<std::uint8_t> out, std::chrono::milliseconds wait);
    bool fill();
    // The backend's result: the bytes, or 0 after a failure (the line is lost then).
    std::size_t took(long n);
    void lose();

    LineSettings settings_;
    std::unique_ptr<LineBackend> backend_;
    bool open_ = false;
    std::string error_;
    std::string opened_;
    bool lost_ = false;
    bool notATerminal_ = false;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace vxhost
