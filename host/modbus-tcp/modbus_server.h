// The Modbus TCP server: one thread that accepts clients and answers their
// requests (libmodbus builds the replies) from the ports' images
// (modbus_image.h), which read the values and the tally each port
// publishes.  A poll hands it nothing; no client can hold up a port.
//
// Each port is one unit id.  Writes (functions 6 and 16) to registers a
// `write` line maps, or (6, 16, 5 and 15) to a port's writable points with a
// Modbus place, are submitted to the run, which runs them on the port's
// thread between two polls; the reply waits for their result without
// holding up the other clients.  Bounded: at most max_clients connections; when they are all
// taken, a new one evicts the one idle longest (without a request for the
// longest time; never one whose write's reply waits, and when every one
// waits the new one is closed at once).  The request path (modbus_requests.h)
// closes a client without a request for idle_timeout seconds, one whose
// frame begun is not whole within frame_timeout seconds, and one that sends
// a frame that is not Modbus TCP.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "modbus_image.h"
#include "modbus_requests.h"
#include "modbus_tcp_settings.h"
#include "run.h"

namespace vxhost {

class ModbusTcpServer final {
public:
    // Binds the listen address (a std::runtime_error when it cannot).  The
    // run must outlive the server.
    ModbusTcpServer(const ModbusTcpSettings& settings, FaceRun& run);
    ~ModbusTcpServer();
    ModbusTcpServer(const ModbusTcpServer&) = delete;
    ModbusTcpServer& operator=(const ModbusTcpServer&) = delete;

    // Starts serving; before any port runs.
    void start();
    // Stops serving and shows the counts; after the run (no port thread left).
    void finish();

    // A reload changed the ports: from now on these are served, each under
    // its unit id (the section's, else its `no`); a port that is gone is no
    // longer used, a changed one is served anew (0Bh until its first good
    // poll).  Returns why a port is not served (a unit id outside 0 .. 255
    // or another port's), for the notice.
    std::vector<std::string> portsChanged(std::span<PortHandle* const> ports);
    // "A unit 1, B unit 2": the ports served.
    std::string served() const;
    // Whether some unit takes writes: a `write` line, or a writable point with a place.
    bool takesWrites() const;

    // "127.0.0.1:1502"
    std::string address() const;
    int port() const { return boundPort_; }
    ModbusCounts counts() const;
    // The units held: one for each port served.
    std::size_t units() const;

private:
    struct Loop;

    // A unit for the port, or null with the reason why it cannot be served.
    std::unique_ptr<ServedUnit> makeUnit(PortHandle& port, std::string& why) const;

    ModbusTcpSettings settings_;
    Log& log_;
    // The ports served change on a reload, under setMutex_; the server's
    // thread holds a unit only under it (a shared lock from the request's
    // look-up to its answer or its write's submission), so a unit whose port
    // is gone goes at once.
    mutable std::shared_mutex setMutex_;
    std::vector<std::unique_ptr<ServedUnit>> units_;
    std::vector<ServedUnit*> active_;
    std::unique_ptr<Loop> loop_;
    int boundPort_ = 0;
    std::thread thread_;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace vxhost
