#include "bdseq_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vxhost::sparkplug {
namespace {

constexpr std::size_t kMaxFile = 16;

std::string failure(const std::string& what, const std::filesystem::path& path) {
    return "cannot " + what + " " + path.string() + ": " + std::strerror(errno);
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

LoadedBdSeq loadBdSeq(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {std::nullopt, "no bdSeq file " + path.string() + " yet"};
        return {std::nullopt, failure("read the bdSeq file", path)};
    }
    char text[kMaxFile + 1];
    std::size_t got = 0;
    struct stat st {};
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    while (regular && got < sizeof text) {
        ssize_t n = ::read(fd, text + got, sizeof text - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::string_view body(text, got);
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (!regular || got > kMaxFile || body.empty() || ec != std::errc {} || end != body.data() + body.size() || value > 255)
        return {std::nullopt, "the bdSeq file " + path.string() + " holds no bdSeq (a number 0 to 255)"};
    return {static_cast<std::uint8_t>(value), {}};
}

std::string saveBdSeq(const std::filesystem::path& path, std::uint8_t bdSeq) {
    std::filesystem::path temporary = path;
    temporary += ".new." + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return failure("write", temporary);
    bool ok = writeAll(fd, std::to_string(bdSeq) + "\n") && ::fsync(fd) == 0;
    std::string fault = ok ? "" : failure("write", temporary);
    if (::close(fd) != 0 && fault.empty()) fault = failure("write", temporary);
    if (fault.empty() && ::rename(temporary.c_str(), path.c_str()) != 0) fault = failure("replace", path);
    if (!fault.empty()) {
        ::unlink(temporary.c_str());
        return fault;
    }
    // The rename itself on disk: the folder's entry.
    std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace vxhost::sparkplug
