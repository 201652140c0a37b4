// The Modbus TCP server's request path, one client at a time.  A connection
// gathers the bytes its client sends into whole MBAP frames; the requests
// answer each frame from its unit's image (libmodbus builds the replies of
// reads and writes, the exceptions are built here) or hand a write to its
// port.  The server (modbus_server.h) accepts, polls, times out and evicts
// the connections; the fuzz target drives this same path on a socket pair.
//
// A connection is closed for a frame that is not Modbus TCP (protocol id not
// 0, a length outside 2 .. 254, a PDU whose length does not fit its function),
// for a frame begun and not whole within frame_timeout, and for no request
// within idle_timeout.  While a write's reply waits, nothing more is read from
// its client, so what a connection holds is at most one read's worth.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <utility>
#include <vector>

#include "modbus_image.h"
#include "modbus_points.h"
#include "modbus_tcp_settings.h"
#include "port_handle.h"
#include "run.h"
#include "write.h"

typedef struct _modbus modbus_t;

namespace vxhost {

struct ModbusReadRow;

using ModbusClock = std::chrono::steady_clock;

struct ModbusCounts {
    std::uint64_t connections = 0;  // accepted
    std::uint64_t evicted = 0;      // closed to make room for a new one: the one idle longest
    std::uint64_t refused = 0;      // closed at once: max_clients reached, every one waiting for a write
    std::uint64_t requests = 0;     // answered
    std::uint64_t exceptions = 0;   // of them answered with an exception
    std::uint64_t malformed = 0;    // connections closed for a frame that is not Modbus TCP
    std::uint64_t unfinished = 0;   // connections closed for a frame not whole within frame_timeout
    std::uint64_t idle = 0;         // connections closed for the idle time-out
    std::uint64_t writes = 0;       // write requests run
};

// One port as the server serves it, under its unit id.
struct ServedUnit {
    ServedUnit(PortHandle& p, int id, int staleAfter = 0)
        : port(&p), unit(id), image(p, staleAfter), points(p, staleAfter) {}
    PortHandle* port;  // where its writes go; not to be used once a reload took the unit away
    int unit;
    ModbusImage image;    // the cell map, and the status block
    ModbusPoints points;  // the point map, when some point has a place: then the cell map is not served
    std::vector<const ModbusWriteMap*> writes;
};

// A write request on its way to its port; its reply waits for the outcome.
struct PendingWrite {
    std::vector<std::uint8_t> request;    // the whole frame, answered when done
    std::vector<WriteRequest> writes;     // a plug-in word write for each register, or one write for each point
    std::shared_ptr<const ModbusPointWrite> points;  // the points written, for a unit that serves points
    std::atomic<bool> cancelled {false};  // its reply is given up: not to be run any more
    std::atomic<int> outcome {0};         // 0 on its way, 1 done, 2 failed
    ModbusClock::time_point deadline;
    std::shared_ptr<WriteTicket> ticket;  // the job submitted; withdrawn with the reply
    void giveUp() {
        cancelled = true;
        if (ticket) ticket->withdraw();
    }
};

// Answers whole frames; one for the server, used by its thread only (the
// counts aside).
class ModbusRequests {
public:
    // Hands a write to its unit's port, to run its word writes in order (none
    // once it is given up), set its outcome and wake the server.
    using PostWrite = std::function<void(ServedUnit&, const std::shared_ptr<PendingWrite>&)>;

    // The units are looked up under a shared lock of unitsMutex (a reload
    // changes them).
    ModbusRequests(const ModbusTcpSettings& settings, const std::vector<ServedUnit*>& units,
                   std::shared_mutex& unitsMutex, PostWrite post);
    ~ModbusRequests();
    ModbusRequests(const ModbusRequests&) = delete;
    ModbusRequests& operator=(const ModbusRequests&) = delete;

    enum class Next { Go, Wait, Close, Malformed };
    // One whole frame (MBAP header and PDU) from the client at fd: answered
    // (Go; Close when the reply could not be sent), a write handed to its port
    // whose reply waits (Wait, `write` set), or no Modbus request (Malformed).
    Next handle(int fd, std::span<const std::uint8_t> frame, ModbusClock::time_point now,
                std::shared_ptr<PendingWrite>& write);
    // A write's reply, once it has run or its time is up; false when it could not be sent.
    bool answerWrite(int fd, const PendingWrite& write);

    const ModbusTcpSettings& settings() const { return settings_; }
    void count(std::uint64_t ModbusCounts::*field);
    ModbusCounts counts() const;

private:
    bool reply(int fd, std::span<const std::uint8_t> request);
    bool refuse(int fd, std::span<const std::uint8_t> request, ModbusException e);
    Next answered(bool sent) const { return sent ? Next::Go : Next::Close; }
    Next read(int fd, std::span<const std::uint8_t> frame, const ModbusReadRow& row, const ServedUnit& unit);
    Next write(int fd, std::span<const std::uint8_t> frame, ServedUnit& unit, unsigned address,
               const std::vector<std::uint16_t>& values, bool coils, ModbusClock::time_point now,
               std::shared_ptr<PendingWrite>& pending);
    // Whether some unit serves points (under the units' lock).
    bool pointsServed() const;
    ServedUnit* unitById(int id) const;

    const ModbusTcpSettings& settings_;
    const std::vector<ServedUnit*>& units_;
    std::shared_mutex& unitsMutex_;
    PostWrite post_;
    modbus_t* ctx_ = nullptr;  // builds the replies; its socket is set for each
    mutable std::mutex countsMutex_;
    ModbusCounts counts_;
    // What a reply is built from: the addresses of the request only.
    struct Buffers;
    std::unique_ptr<Buffers> buffers_;
};

// One client: its socket (closed with it), the bytes of a frame not yet
// whole, and the write its reply waits for.
class ModbusConnection {
public:
    ModbusConnection(int fd, ModbusClock::time_point now);
    ~ModbusConnection();
    ModbusConnection(ModbusConnection&& other) noexcept;
    ModbusConnection& operator=(ModbusConnection&& other) noexcept;
    ModbusConnection(const ModbusConnection&) = delete;
    ModbusConnection& operator=(const ModbusConnection&) = delete;

    int fd() const { return fd_; }
    // A write's reply waits: nothing is read meanwhile.
    bool waiting() const { return write_ != nullptr; }
    // Since when it has had no request (its last, or its start).
    ModbusClock::time_point idleSince() const { return lastRequest_; }
    std::size_t buffered() const { return in_.size(); }

    // Reads what the client sent and answers the whole frames; false when the
    // connection is to be closed (the client left, a malformed frame, a reply
    // that could not be sent).
    bool receive(ModbusRequests& requests, ModbusClock::time_point now);
    // The reply of its write once the write has run or its time is up, then
    // the frames that came meanwhile; false when it is to be closed.
    bool finishWrite(ModbusRequests& requests, ModbusClock::time_point now);

    enum class Expired { No, Idle, Unfinished };
    // Whether a time-out closes it at `now`: no request within idle_timeout,
    // or a frame begun and not whole within frame_timeout (neither while a
    // write's reply waits).
    Expired expired(const ModbusTcpSettings& settings, ModbusClock::time_point now) const;
    // When it has next to be looked at: a time-out or its write's deadline.
    ModbusClock::time_point deadline(const ModbusTcpSettings& settings) const;

    // Closes its socket and gives up its write's reply.
    void close();

private:
    bool process(ModbusRequests& requests, ModbusClock::time_point now);

    int fd_ = -1;
    std::vector<std::uint8_t> in_;
    ModbusClock::time_point lastRequest_;
    std::optional<ModbusClock::time_point> frameBegun_;  // when the first byte of the frame in in_ came
    std::shared_ptr<PendingWrite> write_;                // the write its reply waits for
};

}  // namespace vxhost
