#include "check_as.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "commands.h"

namespace vxhost {
namespace {

// Something of the run the user must be able to open.
struct Need {
    int line = 0;
    std::string what;  // "open the line /dev/ttyUSB0 for reading and writing"
    std::string path;
    int mode = R_OK;
    bool serviceOpens = true;  // the service opens this path (not so the file checked: it reads its own)
};

// The folders vxhost@.service does not see as they are.
struct HiddenRow {
    std::string_view prefix;
    std::string_view why;
};
constexpr HiddenRow kHiddenFromService[] = {
    {"/home/", "it runs with ProtectHome=yes"},
    {"/root/", "it runs with ProtectHome=yes"},
    {"/run/user/", "it runs with ProtectHome=yes"},
    {"/tmp/", "it has a /tmp of its own (PrivateTmp=yes)"},
    {"/var/tmp/", "it has a /var/tmp of its own (PrivateTmp=yes)"},
};

std::vector<Need> needsOf(const HostConfig& config, const std::vector<SetUpFace>& faces) {
    std::vector<Need> needs;
    if (config.file != "(standard input)") needs.push_back({0, "read the configuration file", config.file, R_OK, false});
    std::set<std::filesystem::path> plugins;
    for (const PortConfig& port : config.ports) {
        if (plugins.insert(port.pluginPath).second)
            needs.push_back({port.pluginLine, "read the plug-in " + port.pluginPath.string(), port.pluginPath.string(), R_OK});
        if (!isNetworkLine(port.line))
            needs.push_back({port.lineLine, "open the line " + port.line.device + " for reading and writing",
                             port.line.device, R_OK | W_OK});
    }
    for (const SetUpFace& f : faces)
        for (const FaceFile& file : f.setup->needs().files)
            needs.push_back({file.line, "read the " + file.what + " " + file.path, file.path, R_OK});
    return needs;
}

// access() of every need in a child with the user's ids: errno for each, 0
// when allowed.
std::vector<int> tryAs(const passwd& user, const std::vector<gid_t>& groups, const std::vector<Need>& needs) {
    const bool switchIds = ::geteuid() != user.pw_uid;
    if (switchIds && ::geteuid() != 0)
        throw UsageError("--as " + std::string(user.pw_name) +
                         " needs root, to take that user's ids: sudo vxhost check --as USER FILE");
    std::vector<const char*> paths;
    for (const Need& n : needs) paths.push_back(n.path.c_str());
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const uid_t uid = user.pw_uid;
    const gid_t gid = user.pw_gid;
    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(e));
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::close(fds[0]);
        int failed = 0;
        if (switchIds && (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            failed = errno;
        [[maybe_unused]] ssize_t n = ::write(fds[1], &failed, sizeof failed);
        for (std::size_t i = 0; failed == 0 && i < paths.size(); ++i) {
            int result = ::faccessat(AT_FDCWD, paths[i], needs[i].mode, 0) == 0 ? 0 : errno;
            n = ::write(fds[1], &result, sizeof result);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::vector<int> results;
    int value = 0;
    for (;;) {
        ssize_t n = ::read(fds[0], &value, sizeof value);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof value)) break;
        results.push_back(value);
    }
    ::close(fds[0]);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (results.empty()) throw std::runtime_error("--as: the check in the user's ids did not run");
    if (results.front() != 0)
        throw std::runtime_error("--as " + std::string(user.pw_name) + ": cannot take the user's ids: " +
                                 std::strerror(results.front()));
    results.erase(results.begin());
    if (results.size() != needs.size()) throw std::runtime_error("--as: the check in the user's ids ended early");
    return results;
}

}  // namespace

int firstUnprivilegedPort() {
    std::ifstream in("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int port = 1024;
    if (!(in >> port)) return 1024;
    return port;
}

std::vector<ConfigWarning> userAccessWarnings(const HostConfig& config, const std::vector<SetUpFace>& faces,
                                              const std::string& name) {
    errno = 0;
    const passwd* found = ::getpwnam(name.c_str());
    if (!found) throw UsageError("--as: there is no user '" + name + "'");
    passwd user = *found;
    std::string userName = user.pw_name;  // kept: the next getpw* call overwrites it
    user.pw_name = userName.data();
    int count = 16;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    while (::getgrouplist(userName.c_str(), user.pw_gid, groups.data(), &count) < 0)
        groups.resize(static_cast<std::size_t>(count));
    groups.resize(static_cast<std::size_t>(count));

    std::vector<ConfigWarning> warnings;
    const std::vector<Need> needs = needsOf(config, faces);
    const std::vector<int> results = tryAs(user, groups, needs);
    const std::string who = "user " + userName + " ";
    for (std::size_t i = 0; i < needs.size(); ++i) {
        const Need& n = needs[i];
        if (results[i] != 0) warnings.push_back({n.line, who + "cannot " + n.what + ": " + std::strerror(results[i])});
        if (!n.serviceOpens) continue;
        std::error_code ec;
        std::string absolute = std::filesystem::absolute(n.path, ec).lexically_normal().string();
        for (const HiddenRow& row : kHiddenFromService)
            if (absolute.rfind(row.prefix, 0) == 0)
                warnings.push_back({n.line, "vxhost@.service does not see " + n.path + ": " + std::string(row.why)});
    }
    const int first = firstUnprivilegedPort();
    for (const SetUpFace& f : faces)
        for (const FaceListen& listen : f.setup->needs().listens)
            if (user.pw_uid != 0 && listen.port != 0 && listen.port < first)
                warnings.push_back({listen.line, who + "may listen on port " + std::to_string(listen.port) +
                                                     " only with the capability CAP_NET_BIND_SERVICE (ports below " +
                                                     std::to_string(first) + "), which vxhost@.service gives it"});
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const ConfigWarning& a, const ConfigWarning& b) { return a.line < b.line; });
    return warnings;
}

}  // namespace vxhost
