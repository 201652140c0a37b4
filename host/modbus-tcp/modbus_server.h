// The Modbus TCP server: one thread that accepts clients and answers their
// requests (libmodbus builds the replies) from the ports' images
// (modbus_image.h), which it keeps from the poll records as a PollObserver.
// A poll only hands it its changes; no client can hold up a port.
//
// Each port is one unit id.  Writes (functions 6 and 16) to registers a
// `write` line maps go to the port's thread as a task and run between two
// polls; the reply waits for their result without holding up the other
// clients.  Bounded: at most max_clients connections (more are closed at
// once), a client without a request for idle_timeout seconds is closed, a
// frame that is not Modbus TCP closes its connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "modbus_image.h"
#include "modbus_tcp_settings.h"
#include "output.h"
#include "poll_observer.h"
#include "port.h"

namespace vxhost {

struct ModbusCounts {
    std::uint64_t connections = 0;  // accepted
    std::uint64_t refused = 0;      // closed at once: max_clients reached
    std::uint64_t requests = 0;     // answered
    std::uint64_t exceptions = 0;   // of them answered with an exception
    std::uint64_t malformed = 0;    // connections closed for a frame that is not Modbus TCP
    std::uint64_t idle = 0;         // connections closed for the idle time-out
    std::uint64_t writes = 0;       // write requests run
};

class ModbusTcpServer final : public PollObserver {
public:
    // Binds the listen address (a std::runtime_error when it cannot).  The
    // ports and the output must outlive the server.
    ModbusTcpServer(const ModbusTcpSettings& settings, const std::vector<Port*>& ports, Output& output);
    ~ModbusTcpServer() override;
    ModbusTcpServer(const ModbusTcpServer&) = delete;
    ModbusTcpServer& operator=(const ModbusTcpServer&) = delete;

    // Follows the output's polls and starts serving; before any port runs.
    void start();
    // Stops serving and shows the counts; after the run (no port thread left).
    void finish();

    // A reload changed the ports: from now on these are served, each under
    // its unit id (the section's, else its `no`); a port that is gone is no
    // longer used, a changed one is served anew (0Bh until its first good
    // poll).  Returns why a port is not served (a unit id outside 0 .. 255
    // or another port's), for the notice.
    std::vector<std::string> portsChanged(const std::vector<Port*>& ports);
    // "A unit 1, B unit 2": the ports served.
    std::string served() const;

    // "127.0.0.1:1502"
    std::string address() const;
    int port() const { return boundPort_; }
    ModbusCounts counts() const;

    // PollObserver
    void pollDone(const PollReport& poll) override;
    void writeDone(const WriteReport& write) override;
    void lineChanged(const LineEvent& event) override;
    bool wantsTraffic() const override { return false; }

private:
    struct Unit;
    struct Client;
    struct Loop;

    // Under setMutex_ (shared).
    Unit* unitByPort(std::string_view name);
    // A unit for the port, or null with the reason why it cannot be served.
    std::unique_ptr<Unit> makeUnit(Port& port, std::string& why) const;

    ModbusTcpSettings settings_;
    Output& output_;
    // The ports served and their lookup by name change on a reload, under
    // setMutex_; a unit is kept to the end of the server (the server's thread
    // and the polls may hold one while a reload takes it away).
    mutable std::shared_mutex setMutex_;
    std::vector<std::unique_ptr<Unit>> units_;
    std::vector<Unit*> active_;
    std::map<std::string, Unit*, std::less<>> byPort_;
    std::unique_ptr<Loop> loop_;
    int boundPort_ = 0;
    std::thread thread_;
    bool observing_ = false;
    bool finished_ = false;
};

}  // namespace vxhost
