// The byte-stream loop: reads the line, hands bytes to the model, writes the answers
// through the fault injector, until a stop signal arrives.
#pragma once

#include <csignal>
#include <iosfwd>

#include "fault.h"
#include "model.h"

namespace vxsim {

class ComPortServer;

struct ServeOptions {
    int gapMs = 200;          // a partial request idle this long is thrown away
    std::ostream* log = nullptr;  // requests and answers in hex, when set
    // One JSON line per request taken, when set:
    //   {"n":1,"rx":"01 03 ...","tx":"01 03 ..." or null,"faults":["corrupt",...]}
    // n counts from 1; tx is what went on the line (null: nothing, dropped or unanswered).
    std::ostream* answers = nullptr;
    // A TCP client: its closing ends the session, and so does a new client
    // waiting on this listening socket (when >= 0): the newer one is taken.
    bool client = false;
    int listenFd = -1;
    // RFC 2217 on the connection, when set.
    ComPortServer* comPort = nullptr;
};

// Serves `fd` until `stop` becomes nonzero (or a client session ends). The stop signals must be blocked by the caller;
// the loop unblocks them only while it waits (ppoll), so none is missed.
void serve(int fd, Model& model, FaultInjector& faults, const ServeOptions& options, const volatile std::sig_atomic_t& stop);

// Serves the clients of a TCP listener one at a time, each until it closes or
// a newer one comes, with RFC 2217 when `comPort`; until `stop`.
void serveClients(int listenFd, Model& model, FaultInjector& faults, ServeOptions options, bool comPort,
                  const volatile std::sig_atomic_t& stop);

}  // namespace vxsim
