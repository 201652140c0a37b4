// The run of `poll` and `demo`: the faces it has (faces.h) started on the
// run (port/host_run.h), the lines opened, one polling thread per port until
// the count is reached or a stop comes, the service manager told how it
// goes, and the summary.  For `poll FILE`, SIGHUP reloads the file: unchanged
// ports poll on, changed ones start again with their new settings, removed
// ones stop, added ones start; a file with a fault is refused and the running
// set kept.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config.h"
#include "faces.h"
#include "output.h"
#include "poller.h"
#include "session.h"

namespace vxhost {

struct RunSetup {
    PollOptions options;
    std::vector<SetUpFace> faces;  // those whose setup is wanted() are started
    // The configuration as it now reads, its faces checked (throws
    // ConfigError); empty: no reload.
    std::function<HostConfig()> reread;
    HostConfig config;              // as the run started, for what a reload changes
    std::vector<std::string> only;  // the ports selected (--port)
};

// Returns the exit status: 1 when any poll of the run failed, or a face did
// nothing of what it is for.
int runPolls(Session& session, Output& output, RunSetup setup);

}  // namespace vxhost
