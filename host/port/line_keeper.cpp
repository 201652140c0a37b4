#include "line_keeper.h"

namespace vxhost {

bool LineKeeper::open() {
    lastOpenAttempt_ = std::chrono::steady_clock::now();
    if (line_.open()) {
        output_.lineChanged({port_, true, line_.settings().device});
        return true;
    }
    output_.notice("port " + port_ + ": " + line_.error(), LogLevel::Warning);
    output_.lineChanged({port_, false, line_.error()});
    return false;
}

void LineKeeper::reportLoss() {
    if (!line_.takeLost()) return;
    trace_.flushAll();
    output_.notice("port " + port_ + ": " + line_.error() +
                       (line_.reopensByName() ? "; reopening" : "; reopened only while the same pseudo-terminal is there"),
                   LogLevel::Warning);
    output_.lineChanged({port_, false, line_.error()});
    reopenFailureReported_ = false;
    lastOpenAttempt_ = std::chrono::steady_clock::now();
}

void LineKeeper::maintain() {
    reportLoss();
    if (line_.isOpen()) return;
    auto now = std::chrono::steady_clock::now();
    if (now - lastOpenAttempt_ < kReopenInterval) return;
    lastOpenAttempt_ = now;
    if (line_.open()) {
        output_.notice("port " + port_ + ": " + line_.settings().device + " reopened", LogLevel::Notice);
        output_.lineChanged({port_, true, line_.settings().device});
        reopenFailureReported_ = false;
    } else if (!reopenFailureReported_) {
        output_.notice("port " + port_ + ": " + line_.error() + (line_.gone() ? "" : "; still trying"), LogLevel::Warning);
        output_.lineChanged({port_, false, line_.error()});
        reopenFailureReported_ = true;
    }
}

}  // namespace vxhost
