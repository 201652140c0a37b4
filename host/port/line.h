// One serial line (a tty or the slave side of a pseudo-terminal): raw mode,
// exclusive, non-blocking (and a blocking descriptor beside, for waiting).  Input is read in chunks into a host buffer so that
// a plug-in taking one byte per call costs no system call per byte.  A line
// that fails (device unplugged, pty closed) is closed and marked lost with the
// reason; open() tries again.  A pseudo-terminal named by its number
// (/dev/pts/N, not a link) is reopened only while it is the same pty: once
// that pty is gone the kernel gives its number to the next program that asks
// for one, and a reopen would talk to that program.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "line_settings.h"

namespace vxhost {

// What a port's line is doing: open; closed and tried again (lost, or not
// there yet); or the device is there but is not a terminal.
enum class LineState { Open, Lost, NotATerminal };
std::string_view lineStateName(LineState state);  // "open", "lost", "not a terminal"

// Why a device path cannot be a serial line: "is not a terminal" for a file,
// a folder or a device of another kind; "" when it may be one or does not
// exist yet (a device plugged in later is waited for).  Opens nothing.
std::string lineDeviceProblem(const std::string& device);

// The tty's read timer (VTIME, tenths of a second) for the blocking waits.
inline constexpr std::chrono::milliseconds kLineWaitTick {100};

class SerialLine {
public:
    explicit SerialLine(LineSettings settings);
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    const LineSettings& settings() const { return settings_; }
    void setDevice(std::string device) { settings_.device = std::move(device); }

    // Opens (or reopens) the device; false with error() set when it fails.
    bool open();
    void close();
    bool isOpen() const { return fd_ >= 0; }
    LineState state() const;
    // Why the last open failed or the line was lost.
    const std::string& error() const { return error_; }
    // True once after the open line failed; the line is closed then.
    bool takeLost();
    // False for a pseudo-terminal named by its number: it is reopened only
    // while the same pty is there.
    bool reopensByName() const { return !pty_; }
    // The pty named by its number is gone: the line is not opened again.
    bool gone() const { return gone_; }

    // Hands out buffered input, refilling the buffer from the device when it is
    // empty.  With wait > 0 and nothing available, waits that long (poll()) for
    // input first.  Returns the number of bytes placed in out.
    // One buffered byte, if there is one; no system call.
    bool takeByte(std::uint8_t& out) {
        if (begin_ == end_) return false;
        out = buffer_[begin_++];
        return true;
    }
    std::size_t read(std::span<std::uint8_t> out, std::chrono::milliseconds wait = {}) {
        // The plug-ins take their replies one byte per call.
        if (out.size() == 1 && begin_ != end_) {
            out[0] = buffer_[begin_++];
            return 1;
        }
        return readSlow(out, wait);
    }
    // Sends all bytes, waiting briefly when the device is not ready.  Returns
    // the number of bytes sent.
    std::size_t write(std::span<const std::uint8_t> bytes);
    // Discards the kernel's input queue and the host buffer; returns the bytes
    // that were waiting in the host buffer.
    std::vector<std::uint8_t> clearInput();

    // Waits at most timeout for input (or a line failure); no busy loop: with
    // the line closed it simply sleeps.  True when input is ready to read.
    // A wait of kLineWaitTick or more waits for input and reads it in one
    // system call, a blocking read that the line's VTIME ends after one tick
    // without input; it may so wait up to one tick longer than asked.
    bool waitReadable(std::chrono::milliseconds timeout);

    std::size_t buffered() const { return end_ - begin_; }

private:
    std::size_t readSlow(std::span<std::uint8_t> out, std::chrono::milliseconds wait);
    bool fill();
    void lose(const std::string& what, int err);

    LineSettings settings_;
    int fd_ = -1;
    // A second, blocking descriptor of the same device for waitReadable;
    // -1 when it could not be opened (poll() then does the waiting).
    int waitFd_ = -1;
    std::string error_;
    bool lost_ = false;
    // The pseudo-terminal a line named by its number was when it opened:
    // its device number and when its node was made.
    struct PtyIdentity {
        unsigned long rdev;
        long long ctimeSec;
        long ctimeNsec;
    };
    std::optional<PtyIdentity> pty_;
    bool gone_ = false;
    bool notATerminal_ = false;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace vxhost
