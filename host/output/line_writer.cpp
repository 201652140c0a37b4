#include "line_writer.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vxhost {
namespace {

// `done` bytes of `text` went out: the part of a line among them is taken back.
void takeBackCutLine(int fd, std::string_view text, std::size_t done) {
    if (done == 0 || text[done - 1] == '\n') return;
    std::size_t lastEnd = text.rfind('\n', done - 1);
    std::size_t cut = lastEnd == std::string_view::npos ? done : done - (lastEnd + 1);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Where this write ended, also under O_APPEND.
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < static_cast<off_t>(cut)) return;
    [[maybe_unused]] int rc = ::ftruncate(fd, end - static_cast<off_t>(cut));
    ::lseek(fd, end - static_cast<off_t>(cut), SEEK_SET);
}

}  // namespace

int writeWholeLines(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor left non-blocking by whoever opened it: wait until it takes more.
            pollfd ready {fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
        }
        int error = n < 0 ? errno : EIO;
        takeBackCutLine(fd, text, done);
        return error;
    }
    return 0;
}

}  // namespace vxhost
