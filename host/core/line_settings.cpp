#include "line_settings.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vxhost {
namespace {

constexpr std::array kBaudRates {300u, 600u, 1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u, 230400u,
                                 460800u, 921600u};

}  // namespace

bool isSupportedBaud(unsigned baud) { return std::find(kBaudRates.begin(), kBaudRates.end(), baud) != kBaudRates.end(); }

std::string describeFraming(const LineSettings& s) {
    std::string format = std::to_string(s.dataBits) + s.parity + std::to_string(s.stopBits);
    switch (s.kind) {
        case LineKind::Tcp: return "raw";
        case LineKind::Rfc2217:
            if (!s.baudGiven && !s.formatGiven) return "server's settings";
            if (!s.formatGiven) return std::to_string(s.baud) + ", server's format";
            if (!s.baudGiven) return "server's baud, " + format;
            break;
        case LineKind::Local: break;
    }
    return std::to_string(s.baud) + " " + format;
}

std::string lineDeviceProblem(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) return errno == ENOENT ? "" : "cannot be used: " + std::string(std::strerror(errno));
    if (!S_ISCHR(st.st_mode)) return "is not a terminal";
    unsigned major = ::major(st.st_rdev);
    if (major >= 136 && major <= 143) return "";  // a pseudo-terminal
    // The kernel files each character device under its subsystem; terminals are "tty".
    std::error_code ec;
    auto subsystem = std::filesystem::read_symlink(
        "/sys/dev/char/" + std::to_string(major) + ":" + std::to_string(::minor(st.st_rdev)) + "/subsystem", ec);
    if (!ec && subsystem.filename() != "tty") return "is not a terminal";
    return "";
}

}  // namespace vxhost
