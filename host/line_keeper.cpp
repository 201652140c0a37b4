/*
 * Opens the line and reopens it after a loss, reporting changes through output_. Each call of
 * maintain() handles a fresh loss first and then, if the line is closed, tries again once
 * kReopenInterval has passed since the last attempt.
 */
#include "line_keeper.h"

namespace vxhost {

bool LineKeeper::open() {
    lastOpenAttempt_ = std::chrono::steady_clock::now();
    if (line_.open()) return true;
    output_.notice("port " + port_ + ": " + line_.error());
    return false;
}

void LineKeeper::reportLoss() {
    if (!line_.takeLost()) return;
    trace_.flushAll();
    output_.notice("port " + port_ + ": " + line_.error() + "; reopening");
    reopenFailureReported_ = false;
    // Counts the loss as an attempt, so the first reopening waits a full interval.
    lastOpenAttempt_ = std::chrono::steady_clock::now();
}

void LineKeeper::maintain() {
    reportLoss();
    if (line_.isOpen()) return;
    auto now = std::chrono::steady_clock::now();
    if (now - lastOpenAttempt_ < kReopenInterval) return;
    lastOpenAttempt_ = now;
    if (line_.open()) {
        output_.notice("port " + port_ + ": " + line_.settings().device + " reopened");
        reopenFailureReported_ = false;
    } else if (!reopenFailureReported_) {
        output_.notice("port " + port_ + ": " + line_.error() + "; still trying");
        reopenFailureReported_ = true;
    }
}

}  // namespace vxhost
