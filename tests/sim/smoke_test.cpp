// The simulator executables on a real pseudo-terminal: start, read the "PTY" line, open
// the path, ask, get the answer, stop with SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "checksum.h"

// Starts the built simulators as child processes and talks to them as a host on a serial line
// would. Child spawns the program with its standard output on a pipe; line() reads the announced
// path, openLine opens it raw, exchange writes a request and gathers the reply, and stop() ends
// the process and gives its wait status. The path has to be read before the line can be opened,
// and a log is read only after stop(). The environment declared here is passed on to each child.
extern char** environ;

namespace vxsim {
namespace {

// Owns one process and the read end of its output pipe; the destructor stops the process before
// closing the pipe.
class Child {
public:
    explicit Child(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<char*> argv;
        // The pointers borrow the strings in args, which live until the constructor returns; the
        // null entry after them marks the end of the list.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent must give up its write end, or line() would see no end of file when the child
        // exits and would wait out its timeout.
        close(out[1]);
        stdout_ = out[0];
    }
    ~Child() {
        stop();
        if (stdout_ >= 0) close(stdout_);
    }
    // The first stdout line, waiting at most a few seconds.
    std::string line() {
        // Reads byte by byte, so nothing after the newline is taken. Each byte has its own 5 s
        // wait; on timeout or end of file the text so far is returned, which may be empty.
        std::string s;
        char c;
        while (s.find('\n') == std::string::npos) {
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0 || read(stdout_, &c, 1) != 1) break;
            s += c;
        }
        return s;
    }
    int stop() {
        // Makes a second call harmless and keeps kill() from getting pid -1, which would signal
        // every process the user may signal.
        if (pid_ <= 0) return status_;
        kill(pid_, SIGTERM);
        // If the child has already exited by itself, this still collects its own exit status.
        waitpid(pid_, &status_, 0);
        pid_ = -1;
        return status_;
    }

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    int status_ = -1;
};

// Opens the host side the way a host does: raw, non-blocking.
int openLine(const std::string& ptyLine) {
    if (ptyLine.rfind("PTY /", 0) != 0) return -1;
    // Drops "PTY " in front and the newline at the end: "PTY /dev/pts/3\n" has 15 characters and
    // leaves 10.
    std::string path = ptyLine.substr(4, ptyLine.size() - 5);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    termios t{};
    tcgetattr(fd, &t);
    // Raw mode passes bytes such as 03h and 0Ah through unchanged and turns off echo and line
    // buffering.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

Bytes exchange(int fd, const Bytes& request, std::size_t want) {
    EXPECT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    Bytes got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // With want 0 the loop is not entered: the request is written and empty Bytes return at once.
    // Otherwise it ends at want bytes or after 3 s.
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        std::uint8_t buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) got.insert(got.end(), buf, buf + n);
    }
    return got;
}

TEST(Smoke, VxsimUsageErrorsExitWith2) {
    for (std::vector<std::string> args : {std::vector<std::string> {VXSIM_PATH}, {VXSIM_PATH, "test", "--bogus"},
                                         {VXSIM_PATH, "test", "--station", "300"}, {VXSIM_PATH, "nosuchmodel"},
                                         {VXSIM_PATH, "test", "--baud", "12345"},
                                         {VXSIM_PATH, "gmpc2", "--stations", "1:FOO"},
                                         {VXSIM_PATH, "gmpc2", "--stations", "1:GIPAM,x:uRTU"}}) {
        Child c(args);
        // Waiting for end of file first lets the program exit by itself before stop() sends
        // SIGTERM.
        EXPECT_EQ(c.line(), "");  // nothing on standard output, which closes as it exits
        int status = c.stop();
        ASSERT_TRUE(WIFEXITED(status)) << args.back();
        EXPECT_EQ(WEXITSTATUS(status), 2) << args.back();
    }
}

TEST(Smoke, VxsimTestModelAnswersOverAPty) {
    // --frozen is taken by every model (this one has nothing to hold still).
    Child sim({VXSIM_PATH, "test", "--pty", "--station", "3", "--frozen"});
    std::string line = sim.line();
    int fd = openLine(line);
    ASSERT_GE(fd, 0) << line;
    EXPECT_EQ(exchange(fd, {'Q', 3, 4}, 5), (Bytes{3, 3, 10, 17, 24}));
    // The host may close and reopen its side.
    close(fd);
    fd = openLine(line);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(exchange(fd, {'W', 3, 1, 0x55}, 0), Bytes{});
    // The write had no answer, so this read shows that it took effect: register 1 now holds 55h.
    EXPECT_EQ(exchange(fd, {'Q', 3, 2}, 3), (Bytes{3, 3, 0x55}));
    close(fd);
    int status = sim.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Smoke, VxsimLogsWhatEachAnswerCarriedAndItsFaults) {
    // The process ID keeps test runs at the same time from sharing a log.
    std::string log = ::testing::TempDir() + "vxsim-answers-" + std::to_string(getpid()) + ".jsonl";
    Child sim({VXSIM_PATH, "test", "--pty", "--station", "3", "--corrupt", "1", "--answer-log", log});
    int fd = openLine(sim.line());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(exchange(fd, {'Q', 3, 2}, 3), (Bytes{3, 0x59, 10}));  // the middle byte 3 ^ 5Ah
    EXPECT_EQ(exchange(fd, {'Q', 4, 2}, 0), Bytes{});               // another station's: no answer
    close(fd);
    // The log is read only once its writer has ended.
    sim.stop();
    std::ifstream in(log);
    std::string first, second, more;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, R"({"n":1,"rx":"51 03 02","tx":"03 59 0A","faults":["corrupt"]})");
    EXPECT_EQ(second, R"({"n":2,"rx":"51 04 02","tx":null,"faults":[]})");
    EXPECT_FALSE(std::getline(in, more)) << more;
    std::remove(log.c_str());
}

TEST(Smoke, ModbusSlaveAnswersOverAPty) {
    Child slave({VXMODBUS_SLAVE_PATH, "--station", "7", "--registers", "100:10", "--set", "101=4660"});
    std::string line = slave.line();
    int fd = openLine(line);
    ASSERT_GE(fd, 0) << line;
    Bytes request{7, 3, 0, 100, 0, 2};
    appendCrc16(request);
    // 3 bytes of head, 4 of data and 2 of CRC make 9; 4660 is 1234h.
    Bytes reply = exchange(fd, request, 9);
    Bytes want{7, 3, 4, 0x0C, 0x23, 0x12, 0x34};  // register 100: 100 * 31 + 7 = 3107
    appendCrc16(want);
    EXPECT_EQ(reply, want);
    close(fd);
}

}  // namespace
}  // namespace vxsim
