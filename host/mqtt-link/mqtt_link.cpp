#include "mqtt_link.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace vxhost {
namespace {

constexpr long long kMaxBuffer = 10'000'000;
constexpr long long kMaxKeepAlive = 65535;

struct LinkKeyRow {
    std::string_view key;
    MqttLinkTake take;
};

constexpr std::array kLinkKeys {
    LinkKeyRow {"broker", [](MqttLinkSettings& s, std::string_view v) { s.broker = v; }},
    LinkKeyRow {"client_id", [](MqttLinkSettings& s, std::string_view v) { s.clientId = v; }},
    LinkKeyRow {"user", [](MqttLinkSettings& s, std::string_view v) { s.user = v; }},
    LinkKeyRow {"password_file", [](MqttLinkSettings& s, std::string_view v) { s.passwordFile = v; }},
    LinkKeyRow {"password_env", [](MqttLinkSettings& s, std::string_view v) { s.passwordEnv = v; }},
    LinkKeyRow {"ca_file", [](MqttLinkSettings& s, std::string_view v) { s.caFile = v; }},
    LinkKeyRow {"cert_file", [](MqttLinkSettings& s, std::string_view v) { s.certFile = v; }},
    LinkKeyRow {"key_file", [](MqttLinkSettings& s, std::string_view v) { s.keyFile = v; }},
    LinkKeyRow {"keep_alive",
                [](MqttLinkSettings& s, std::string_view v) {
                    s.keepAlive = static_cast<int>(settingNumber("keep_alive", v, 1, kMaxKeepAlive));
                }},
    LinkKeyRow {"buffer",
                [](MqttLinkSettings& s, std::string_view v) {
                    s.buffer = static_cast<std::size_t>(settingNumber("buffer", v, 1, kMaxBuffer));
                }},
};

// Where the system keeps its own files (a process's environment and memory,
// the kernel's settings): never a password file.
constexpr std::array<std::string_view, 2> kSystemFolders {"/proc", "/sys"};

// The system folder `file` lies in once its links are followed (`resolved`:
// where it leads); empty when none.
std::string_view systemFolderOf(const std::string& file, std::string& resolved) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path path = fs::absolute(file, ec);
    if (ec) return {};
    fs::path real = fs::weakly_canonical(path, ec);
    resolved = (ec ? path.lexically_normal() : real).string();
    for (std::string_view top : kSystemFolders)
        if (resolved.compare(0, top.size(), top) == 0 && (resolved.size() == top.size() || resolved[top.size()] == '/'))
            return top;
    return {};
}

// Why a password file with these permissions should be kept closer; empty when it need not.
std::string exposure(const std::string& file, mode_t mode) {
    if (!(mode & (S_IRGRP | S_IROTH))) return {};
    char bits[8];
    std::snprintf(bits, sizeof bits, "%04o", static_cast<unsigned>(mode & 07777));
    return "the password file " + file + " can be read by " + (mode & S_IROTH ? "every user" : "its group") + " (mode " +
           bits + "): let only the user vxhost runs as read it (chmod 600)";
}

}  // namespace

const std::string_view kPasswordNotInFile =
    "the password is not written in the port file: name a file holding it with 'password_file' or an environment "
    "variable with 'password_env'";

MqttLinkTake mqttLinkKey(std::string_view key) {
    auto row = std::find_if(kLinkKeys.begin(), kLinkKeys.end(), [&](const LinkKeyRow& r) { return r.key == key; });
    return row == kLinkKeys.end() ? nullptr : row->take;
}

BrokerAddress MqttLinkSettings::address() const {
    std::string_view rest(broker);
    rest.remove_prefix(std::min<std::size_t>(rest.size(), 6));  // tcp:// or ssl://
    BrokerAddress a;
    a.port = tls() ? 8883 : 1883;
    std::string_view portText;
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string_view::npos) throw MqttSettingsError("broker", "broker '" + broker + "' has no ']' after its IPv6 address");
        a.host = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
        if (!rest.empty() && rest.front() != ':')
            throw MqttSettingsError("broker", "broker '" + broker + "' must be tcp://HOST:PORT or ssl://HOST:PORT");
        if (!rest.empty()) portText = rest.substr(1);
    } else {
        auto colon = rest.rfind(':');
        a.host = rest.substr(0, colon);
        if (colon != std::string_view::npos) portText = rest.substr(colon + 1);
    }
    if (a.host.empty()) throw MqttSettingsError("broker", "broker '" + broker + "' names no host");
    if (a.host.find_first_of("/?#@ ") != std::string::npos)
        throw MqttSettingsError("broker", "broker '" + broker + "' must be tcp://HOST:PORT or ssl://HOST:PORT");
    if (!portText.empty() || rest.find(':') != std::string_view::npos) {
        int port = 0;
        auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (portText.empty() || ec != std::errc {} || end != portText.data() + portText.size() || port < 1 || port > 65535)
            throw MqttSettingsError("broker", "the port of broker '" + broker + "' must be a number between 1 and 65535");
        a.port = port;
    }
    return a;
}

MqttSettingsError::MqttSettingsError(std::string key, const std::string& reason)
    : std::invalid_argument(reason), key_(std::move(key)) {}

void checkMqttBroker(const MqttLinkSettings& s) {
    if (s.broker.rfind("tcp://", 0) != 0 && s.broker.rfind("ssl://", 0) != 0)
        throw MqttSettingsError("broker", "broker '" + s.broker + "' must be tcp://HOST:PORT or ssl://HOST:PORT");
    if (s.broker.size() <= 6) throw MqttSettingsError("broker", "broker '" + s.broker + "' names no host");
    s.address();
}

void checkMqttLink(const MqttLinkSettings& s) {
    if (s.clientId.size() > 65535) throw MqttSettingsError("client_id", "client_id is too long");
    if (!s.passwordFile.empty() && !s.passwordEnv.empty())
        throw MqttSettingsError("password_env", "give the password either by 'password_file' or by 'password_env', not both");
    if (!s.passwordFile.empty()) {
        std::string resolved;
        std::string_view folder = systemFolderOf(s.passwordFile, resolved);
        if (!folder.empty())
            throw MqttSettingsError("password_file", "password_file '" + s.passwordFile + "' is under " + std::string(folder) +
                                                         (resolved != s.passwordFile ? " (as " + resolved + ")" : "") +
                                                         ", where the system keeps its own files: name a file that "
                                                         "holds only the password");
    }
    if (!s.tls() && !s.caFile.empty()) throw MqttSettingsError("ca_file", "ca_file needs an ssl:// broker");
    if (!s.tls() && !s.certFile.empty()) throw MqttSettingsError("cert_file", "cert_file needs an ssl:// broker");
    if (!s.keyFile.empty() && s.certFile.empty()) throw MqttSettingsError("key_file", "key_file needs cert_file");
}

std::vector<FaceWarning> mqttWarnings(const FaceSection& section) {
    std::vector<FaceWarning> warnings;
    const SectionLine* file = section.find("password_file");
    struct stat st {};
    if (file && ::stat(file->value.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        if (std::string w = exposure(file->value, st.st_mode); !w.empty()) warnings.push_back({file->line, w});
    return warnings;
}

std::string mqttPassword(const MqttLinkSettings& s, std::string* warning) {
    if (warning) warning->clear();
    if (!s.passwordEnv.empty()) {
        const char* v = std::getenv(s.passwordEnv.c_str());
        if (!v) throw std::runtime_error("the environment variable " + s.passwordEnv + " (password_env) is not set");
        return v;
    }
    if (s.passwordFile.empty()) return {};
    // Not blocking: a FIFO named here must not hold up the start; it is refused below.
    int fd = ::open(s.passwordFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read the password file " + s.passwordFile + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer {fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw std::runtime_error("the password file " + s.passwordFile + " is not a regular file");
    // The file opened, wherever its name led.
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0 || fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC)
        throw std::runtime_error("the password file " + s.passwordFile +
                                 " is under /proc or /sys, where the system keeps its own files");
    if (warning) *warning = exposure(s.passwordFile, st.st_mode);
    std::string text(kMaxPasswordFile + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("cannot read the password file " + s.passwordFile + ": " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kMaxPasswordFile)
        throw std::runtime_error("the password file " + s.passwordFile + " is longer than " +
                                 std::to_string(kMaxPasswordFile) + " bytes");
    text.resize(got);
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace vxhost
