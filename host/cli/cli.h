// The vxhost command line: poll, check, describe, write-bit, write-word,
// write-block and demo.  Returns the process exit code: 0 done, 1 a poll or
// write failed (poll --once, writes), 2 a configuration, load or usage error.
#pragma once

namespace vxhost {

int runCli(int argc, char** argv);

}  // namespace vxhost
