/*
 * Starts the programs under test as child processes and hands their output and exit codes to the
 * tests. All three ways of starting one go through spawn(). run() reads both outputs through pipes
 * until the child closes them, so it returns only when the child is finished; Background keeps a
 * server going for the object's lifetime once its first line is read. Running sends the output to
 * files instead, which a test can read again and again while the child works, and its pid_ falls
 * to -1 once the child has been waited for.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vxhost::e2e {
namespace {

pid_t spawn(const std::string& program, const std::vector<std::string>& args, int out, int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    // A negative err leaves the child on the test's own stderr.
    if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    std::vector<std::string> texts {program};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of texts, so texts must be complete before this loop and
    // outlive the posix_spawn call.
    for (std::string& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
    return pid;
}

}  // namespace

Finished run(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds timeout,
             std::optional<std::chrono::milliseconds> interruptAfter) {
    int out[2], err[2];
    // Close-on-exec keeps the child from inheriting the original descriptors; the copies dup2
    // makes on 1 and 2 lack the flag and stay open. With the parent's write ends closed too, end
    // of file arrives when the last holder of the output is gone.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t pid = spawn(program, args, out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    Finished f;
    auto start = std::chrono::steady_clock::now();
    bool interrupted = false;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        auto now = std::chrono::steady_clock::now();
        if (interruptAfter && !interrupted && now - start >= *interruptAfter) {
            ::kill(pid, SIGINT);
            interrupted = true;
        }
        if (now - start > timeout) {
            ::kill(pid, SIGKILL);
            break;
        }
        // The 20 ms limit brings a silent child's loop back to the interrupt and time-out checks
        // above.
        if (::poll(fds, 2, 20) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A hang-up may come without POLLIN; the read then returns 0 and the pipe is counted
            // as closed.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll() skips negative descriptors, so the other pipe is read on alone.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? f.out : f.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal, the time-out's SIGKILL included, gives -1.
    f.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
}

Background::Background(const std::string& program, const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = spawn(program, args, out[1], -1);
    ::close(out[1]);
    out_ = out[0];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string text;
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p {out_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[256];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    // Without a newline find() gives npos and the whole text is taken: whatever came before end of
    // file or the 5 s limit, possibly nothing.
    firstLine_ = text.substr(0, text.find('\n'));
}

Background::~Background() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // Closed only after the child is gone; earlier, its next write would raise SIGPIPE.
    if (out_ >= 0) ::close(out_);
}

Running::Running(const std::string& program, const std::vector<std::string>& args, const std::string& outputPrefix)
    : outPath_(outputPrefix + ".out"), errPath_(outputPrefix + ".err") {
    int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0) throw std::runtime_error("cannot write " + outputPrefix);
    pid_ = spawn(program, args, out, err);
    ::close(out);
    ::close(err);
}

Running::~Running() {
    // A child already reaped by wait() is skipped, since its pid may belong to another process by
    // now.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

namespace {
std::string fileText(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}
}  // namespace

std::string Running::out() const { return fileText(outPath_); }
std::string Running::err() const { return fileText(errPath_); }

// Counts from the start of the file, so text written before the call satisfies it; waiting for a
// repeat needs a higher count.
bool Running::waitForErr(const std::string& text, std::chrono::milliseconds timeout, int count) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (occurrences(err(), text) < count) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Gives the exit code once; a signal's end, a time-out (the child is killed) or a second call
// gives -1.
int Running::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    auto until = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Running::interrupt(std::chrono::milliseconds timeout) {
    if (pid_ > 0) ::kill(pid_, SIGINT);
    return wait(timeout);
}

// Matches don't overlap: "aa" occurs twice in "aaaa". The text must not be empty, as the search
// advances by its length.
int occurrences(const std::string& in, const std::string& text) {
    int n = 0;
    for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size())) ++n;
    return n;
}

std::string withoutSummary(const std::string& err) {
    std::string kept;
    bool inSummary = false;
    std::size_t at = 0;
    while (at < err.size()) {
        std::size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(at, end - at);
        // Port lines are dropped only directly after the summary line or one another; elsewhere
        // they leave inSummary false and are kept.
        if (line.rfind("vxhost: summary: ", 0) == 0) inSummary = true;
        else if (line.rfind("vxhost:   port ", 0) != 0) inSummary = false;
        if (!inSummary) kept += line;
        at = end;
    }
    return kept;
}

std::string fromEnvironment(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace vxhost::e2e
