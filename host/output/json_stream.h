// The JSON stream of `--json`: a descriptor of its own on the process's
// original standard output, while file descriptor 1 itself is pointed at
// standard error.  Whatever a plug-in prints with printf or writes to fd 1
// (the GMPC-II plug-in's project-directory lines, for one) then lands on
// standard error and cannot break the machine-readable output.
#pragma once

namespace vxhost {

// The descriptor, made (and fd 1 diverted) on the first call.
int jsonStreamFd();

}  // namespace vxhost
