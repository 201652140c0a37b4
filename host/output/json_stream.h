// The JSON stream of `--json`: a stream of its own on the process's original
// standard output, while file descriptor 1 itself is pointed at standard
// error.  Whatever a plug-in prints with printf or writes to fd 1 (the GMPC-II
// plug-in's project-directory lines, for one) then lands on standard error and
// cannot break the machine-readable output.
#pragma once

#include <ostream>

namespace vxhost {

// The stream, created (and fd 1 diverted) on the first call.
std::ostream& jsonStream();

}  // namespace vxhost
