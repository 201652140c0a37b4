// vxhost under a service manager (systemd, vxhost@.service, Type=notify): the
// state messages it waits for, the watchdog's keep-alive, and whether standard
// error is the journal.  Without a service manager every call does nothing.
#pragma once

#include <chrono>
#include <string_view>

namespace vxhost::service {

// Start-up is done (every port is polling, its line open or being retried);
// `status` is the one-line state shown by `systemctl status`.
void notifyReady(std::string_view status);
// A reload begins; notifyReady() ends it.
void notifyReloading();
// The run is ending.
void notifyStopping();
// The watchdog's keep-alive.
void notifyAlive();
// How often the service manager wants the keep-alive (half its watchdog
// time-out); zero when it watches nothing.
std::chrono::microseconds watchdogInterval();

// True when standard error is a stream to the journal (the JOURNAL_STREAM
// variable names its device and inode): each line then starts with its level
// as "<N>" and carries no time of its own.  Worked out once.
bool stderrIsJournal();

}  // namespace vxhost::service
