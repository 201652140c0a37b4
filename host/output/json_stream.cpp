#include "json_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <streambuf>

namespace vxhost {
namespace {

// A buffered stream buffer writing to a file descriptor.
class FdBuf : public std::streambuf {
public:
    explicit FdBuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }
    ~FdBuf() override { sync(); }

protected:
    int_type overflow(int_type c) override {
        if (sync() != 0) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        const char* p = pbase();
        while (p < pptr()) {
            ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return -1;
            p += n;
        }
        setp(buf_, buf_ + sizeof buf_);
        return 0;
    }

private:
    int fd_;
    char buf_[4096];
};

struct JsonOut {
    JsonOut() : fd(divert()), buf(fd >= 0 ? fd : STDOUT_FILENO), stream(&buf) {}

    static int divert() {
        std::cout.flush();
        std::fflush(stdout);
        int original = ::dup(STDOUT_FILENO);
        if (original >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
        return original;
    }

    int fd;
    FdBuf buf;
    std::ostream stream;
};

}  // namespace

std::ostream& jsonStream() {
    static JsonOut out;
    return out.stream;
}

}  // namespace vxhost
