// The Modbus TCP server: one thread that accepts clients and answers their
// requests (libmodbus builds the replies) from the ports' images
// (modbus_image.h), which it keeps from the poll records as a PollObserver.
// A poll only hands it its changes; no client can hold up a port.
//
// Each port is one unit id.  Writes (functions 6 and 16) to registers a
// `write` line maps go to the port's thread as a task and run between two
// polls; the reply waits for their result without holding up the other
// clients.  Bounded: at most max_clients connections; when they are all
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
#include <string>
#include <thread>
#include <vector>

#include "modbus_image.h"
#include "modbus_requests.h"
#include "modbus_tcp_settings.h"
#include "output.h"
#include "poll_observer.h"
#include "port.h"

namespace vxhost {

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
    struct Loop;

    // Under setMutex_ (shared).
    ServedUnit* unitByPort(std::string_view name);
    // A unit for the port, or null with the reason why it cannot be served.
    std::unique_ptr<ServedUnit> makeUnit(Port& port, std::string& why) const;

    ModbusTcpSettings settings_;
    Output& output_;
    // The ports served and their lookup by name change on a reload, under
    // setMutex_; a unit is kept to the end of the server (the server's thread
    // and the polls may hold one while a reload takes it away).
    mutable std::shared_mutex setMutex_;
    std::vector<std::unique_ptr<ServedUnit>> units_;
    std::vector<ServedUnit*> active_;
    std::map<std::string, ServedUnit*, std::less<>> byPort_;
    std::unique_ptr<Loop> loop_;
    int boundPort_ = 0;
    std::thread thread_;
    bool observing_ = false;
    bool finished_ = false;
};

}  // namespace vxhost
