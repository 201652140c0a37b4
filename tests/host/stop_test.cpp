// The signal watcher: SIGTERM becomes a stop request; ending it is not one.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "stop.h"

namespace vxhost {
namespace {

bool sigtermBlocked() {
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, SIGTERM) == 1;
}

TEST(SignalWatcher, TurnsSigtermIntoAStopAndItsOwnEndIntoNone) {
    StopSource quiet;
    { SignalWatcher watcher(quiet); }
    EXPECT_FALSE(quiet.stopRequested());  // the wake-up that ends the watcher is not a stop
    EXPECT_FALSE(sigtermBlocked());

    StopSource stop;
    {
        SignalWatcher watcher(stop);
        EXPECT_TRUE(sigtermBlocked());
        ::kill(::getpid(), SIGTERM);
        for (int i = 0; i < 400 && !stop.stopRequested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(stop.stopRequested());
        EXPECT_EQ(watcher.signal(), SIGTERM);
    }
    EXPECT_FALSE(sigtermBlocked());  // the signal mask is as it was
}

}  // namespace
}  // namespace vxhost
