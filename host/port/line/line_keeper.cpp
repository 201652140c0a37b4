#include "line_keeper.h"

#include <algorithm>

#include "stop.h"

namespace vxhost {

void LineKeeper::opened(const std::string& how) {
    const std::string& detail = line_.opened();
    if (!how.empty() || !detail.empty())
        events_.notice("port " + port_ + ": " + line_.settings().device + " " + how +
                       (detail.empty() ? "" : (how.empty() ? "" : ", ") + detail),
                       LogLevel::Notice);
    events_.lineChanged(LineEvent {port_, true, line_.settings().device});
    reopenFailureReported_ = false;
    failedAttempts_ = 0;
}

bool LineKeeper::open(const StopSource* stop) {
    openPending_ = false;
    lastOpenAttempt_ = std::chrono::steady_clock::now();
    if (line_.open(stop)) {
        opened("");
        return true;
    }
    ++failedAttempts_;
    if (stop && stop->stopRequested()) return false;  // the run ends: nothing to tell
    events_.notice("port " + port_ + ": " + line_.error(), LogLevel::Warning);
    events_.lineChanged(LineEvent {port_, false, line_.error()});
    return false;
}

void LineKeeper::reportLoss() {
    if (!line_.takeLost()) return;
    trace_.flushAll();
    events_.notice("port " + port_ + ": " + line_.error() +
                       (line_.reopensByName() ? "; reopening" : "; reopened only while the same pseudo-terminal is there"),
                   LogLevel::Warning);
    events_.lineChanged(LineEvent {port_, false, line_.error()});
    reopenFailureReported_ = false;
    failedAttempts_ = 0;
    lastOpenAttempt_ = std::chrono::steady_clock::now();
}

std::chrono::milliseconds LineKeeper::retryAfter() const {
    if (!line_.isNetwork() || failedAttempts_ <= 1) return kReopenInterval;
    auto wait = kReopenInterval * (1 << std::min(failedAttempts_ - 1, 5));
    return std::min<std::chrono::milliseconds>(wait, kReconnectBackoffMax);
}

void LineKeeper::maintain(const StopSource* stop) {
    if (openPending_) {
        open(stop);
        return;
    }
    reportLoss();
    if (line_.isOpen()) return;
    auto now = std::chrono::steady_clock::now();
    if (now - lastOpenAttempt_ < retryAfter()) return;
    lastOpenAttempt_ = now;
    if (line_.open(stop)) {
        opened("reopened");
    } else {
        ++failedAttempts_;
        if (!reopenFailureReported_ && !(stop && stop->stopRequested())) {
            events_.notice("port " + port_ + ": " + line_.error() + (line_.gone() ? "" : "; still trying"), LogLevel::Warning);
            events_.lineChanged(LineEvent {port_, false, line_.error()});
            reopenFailureReported_ = true;
        }
    }
}

}  // namespace vxhost
