// Once a port has run a few cycles (its buffers grown, its first values
// stored), a poll allocates nothing: not the read cycle, not the callbacks,
// not the JSON record and its batch.  This program counts every allocation
// made on the thread that asks for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <ostream>
#include <streambuf>

#include "config.h"
#include "output.h"
#include "pty_peer.h"
#include "session.h"

namespace {
thread_local long t_allocations = 0;
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    ++t_allocations;
    if (void* p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
// The library's no-throw form (a temporary buffer of stable_sort) is freed by
// the plain delete below: it must come from malloc too.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    ++t_allocations;
    return std::malloc(n != 0 ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace vxhost {
namespace {

// An output stream that takes every byte and keeps none.
struct Discard : std::streambuf {
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

TEST(HostPort, ASteadyPollAllocatesNothing) {
    test::TestDevice device;
    Discard sink;
    std::ostream out(&sink), err(&sink);
    Output output(out, err, OutputMode::Json, false);
    HostConfig c = parseConfig("[port A]\nplugin = " VXHOST_TEST_PLUGIN_A "\nline = " + device.path() +
                                   " 9600 8N1\nno = 1\nMAX_TIME_OUT_READ = 3\n"
                                   "scanMethod = 0,0,Meter,1,0,Q,0,0,0,8,0,0,0\n"
                                   "scanMethod = 1,2,Meter,1,0,Q,0,0,100,4,0,0,0\n",
                               "test.conf");
    resolvePlugins(c, "/");
    Session session(c, output);
    ASSERT_TRUE(session.openLines(true));
    session.start();
    Port& port = *session.ports()[0];
    StopSource stop;
    long ok = 0;
    const std::function<void(const PollReport&)> onPoll = [&](const PollReport& p) {
        ok += p.result == 1;
        output.poll(p);
    };
    for (long cycle = 1; cycle <= 5; ++cycle) port.runCycle(cycle, stop, onPoll);
    long before = t_allocations;
    for (long cycle = 6; cycle <= 25; ++cycle) port.runCycle(cycle, stop, onPoll);
    EXPECT_EQ(t_allocations - before, 0) << "allocations in 20 cycles of 2 polls";
    EXPECT_EQ(ok, 50);
}

}  // namespace
}  // namespace vxhost
