// What another user (the service's, vxhost) may do of what a configuration
// needs, for `vxhost check --as USER`: open each serial line for reading and
// writing, read the configuration file, the plug-ins and the files its faces
// read (MQTT's password and TLS files), and listen on its faces' ports
// (Modbus TCP's).
// The files are tried with access() in a child process that has taken the
// user's uid, gid and groups, so that modes, groups, ACLs and the folders on
// the way all count as they will for the user; nothing is opened.
#pragma once

#include <string>
#include <vector>

#include "config.h"
#include "faces.h"

namespace vxhost {

// One thing the user cannot do (or may do only with help), at its line of
// the file (0: the file as a whole).
std::vector<ConfigWarning> userAccessWarnings(const HostConfig& config, const std::vector<SetUpFace>& faces,
                                              const std::string& user);

// A port below this one takes the capability CAP_NET_BIND_SERVICE to listen
// on: the kernel's net.ipv4.ip_unprivileged_port_start, 1024 unless set.
int firstUnprivilegedPort();

}  // namespace vxhost
