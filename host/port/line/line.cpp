#include "line.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "line_kinds.h"

namespace vxhost {
namespace {

constexpr std::size_t kChunk = 4096;

// The kinds of line, one row each.
struct KindRow {
    LineKind kind;
    std::unique_ptr<LineBackend> (*make)();
};
constexpr std::array kKinds {
    KindRow {LineKind::Local, makeTtyBackend},
    KindRow {LineKind::Tcp, makeTcpBackend},
    KindRow {LineKind::Rfc2217, makeRfc2217Backend},
};

}  // namespace

std::unique_ptr<LineBackend> makeLineBackend(LineKind kind) {
    for (const KindRow& row : kKinds)
        if (row.kind == kind) return row.make();
    return makeTtyBackend();
}

SerialLine::SerialLine(LineSettings settings)
    : settings_(std::move(settings)), backend_(makeLineBackend(settings_.kind)), buffer_(kChunk) {}

SerialLine::~SerialLine() { close(); }

bool SerialLine::open(const StopSource* stop) {
    close();
    notATerminal_ = false;
    if (!backend_->open(settings_, stop)) {
        error_ = backend_->failure();
        notATerminal_ = backend_->notATerminal();
        return false;
    }
    open_ = true;
    opened_ = backend_->negotiated();
    error_.clear();
    lost_ = false;
    return true;
}

void SerialLine::close() {
    if (open_) backend_->close();
    open_ = false;
    begin_ = end_ = 0;
}

LineState SerialLine::state() const {
    if (open_) return LineState::Open;
    return notATerminal_ ? LineState::NotATerminal : LineState::Lost;
}

bool SerialLine::takeLost() {
    bool lost = lost_;
    lost_ = false;
    return lost;
}

void SerialLine::lose() {
    int err = backend_->failureErrno();
    error_ = settings_.device + ": " + backend_->failure() + (err ? ": " + std::string(std::strerror(err)) : std::string());
    lost_ = true;
    close();
}

std::size_t SerialLine::took(long n) {
    if (n >= 0) return static_cast<std::size_t>(n);
    lose();
    return 0;
}

bool SerialLine::fill() {
    if (!open_) return false;
    begin_ = 0;
    end_ = took(backend_->receive(buffer_));
    return end_ > 0;
}

std::size_t SerialLine::readSlow(std::span<std::uint8_t> out, std::chrono::milliseconds wait) {
    if (out.empty()) return 0;
    if (begin_ == end_ && !fill() && wait.count() > 0) waitReadable(wait);  // which takes what comes
    std::size_t n = std::min(out.size(), end_ - begin_);
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_), n, out.begin());
    begin_ += n;
    return n;
}

std::size_t SerialLine::write(std::span<const std::uint8_t> bytes) {
    if (!open_ || bytes.empty()) return 0;
    return took(backend_->send(bytes));
}

std::vector<std::uint8_t> SerialLine::clearInput() {
    std::vector<std::uint8_t> dropped(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                                      buffer_.begin() + static_cast<std::ptrdiff_t>(end_));
    begin_ = end_ = 0;
    if (open_) took(backend_->discardInput(dropped));
    return dropped;
}

bool SerialLine::waitReadable(std::chrono::milliseconds timeout) {
    if (begin_ != end_) return true;
    if (!open_) {
        std::this_thread::sleep_for(timeout);
        return false;
    }
    begin_ = 0;
    end_ = took(backend_->await(buffer_, timeout));
    return end_ > 0;
}

}  // namespace vxhost
