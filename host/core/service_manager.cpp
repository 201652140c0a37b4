/*
 * Sends the service manager its state messages through libsystemd, loaded at run time on first
 * use; each public notify function passes its text to notify(), which drops it when the library or
 * its symbol is missing.
 */
#include "service_manager.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vxhost::service {
namespace {

// libsystemd, loaded only under a service manager (which names its socket in
// NOTIFY_SOCKET): every other run starts without it and the six libraries
// it brings along.
struct Systemd {
    decltype(&sd_notify) notify = nullptr;
    decltype(&sd_watchdog_enabled) watchdogEnabled = nullptr;
};

// The lambda runs once, at the first call, and other threads wait for it to end. The library stays
// open because the pointers are used for the rest of the process.
const Systemd& systemd() {
    static const Systemd api = [] {
        Systemd a;
        if (std::getenv("NOTIFY_SOCKET") == nullptr) return a;
        void* lib = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return a;
        a.notify = reinterpret_cast<decltype(&sd_notify)>(dlsym(lib, "sd_notify"));
        a.watchdogEnabled = reinterpret_cast<decltype(&sd_watchdog_enabled)>(dlsym(lib, "sd_watchdog_enabled"));
        return a;
    }();
    return api;
}

void notify(const std::string& state) {
    // unset_environment 0: threads and children started later see the same.
    if (systemd().notify) systemd().notify(0, state.c_str());
}

}  // namespace

void notifyReady(std::string_view status) { notify("READY=1\nSTATUS=" + std::string(status)); }

void notifyReloading() { notify("RELOADING=1\nSTATUS=reloading the configuration"); }

void notifyStopping() { notify("STOPPING=1"); }

void notifyAlive() { notify("WATCHDOG=1"); }

std::chrono::microseconds watchdogInterval() {
    std::uint64_t usec = 0;
    // The empty braces return zero microseconds. Half the time-out leaves room for a late
    // keep-alive: 30 s gives 15 s.
    if (!systemd().watchdogEnabled || systemd().watchdogEnabled(0, &usec) <= 0 || usec == 0) return {};
    return std::chrono::microseconds(usec / 2);
}

bool stderrIsJournal() {
    static const bool journal = [] {
        const char* stream = std::getenv("JOURNAL_STREAM");
        if (stream == nullptr) return false;
        unsigned long long device = 0, inode = 0;
        if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
        struct stat st {};
        if (::fstat(2, &st) != 0) return false;
        // The variable alone proves nothing, as a child inherits it even when its standard error
        // was redirected; device and inode must both match.
        return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
    }();
    return journal;
}

}  // namespace vxhost::service
