// Fuzz target of vxhost's Modbus TCP request path: a client's bytes, in
// pieces of any size, through a connection's frame assembly and the answers
// (modbus_requests.h), on a socket pair, with polls that change the image,
// writes that end (or not) and a clock the target moves, as the server's
// loop drives them.  The input layout is in modbus_tcp_input.h.
//
// What it checks, as a client can: every request whole and well formed gets
// exactly one reply, in order, with its transaction and unit id; the reply is
// the function's answer of the right length, or an exception (function byte
// with its high bit set, a known code; 01h for a function not served, 0Ah for
// a unit no port has); the connection is closed only at a frame that is not
// Modbus TCP or by a time-out; what it holds stays within one read and a
// frame.  A broken check prints what was seen and aborts.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <shared_mutex>
#include <span>
#include <vector>

#include "FuzzInput.h"
#include "modbus_requests.h"
#include "modbus_tcp_input.h"
#include "port_handle.h"
#include "reports.h"
#include "vx_protocol.h"
#include "write_checker.h"

namespace {

using vxfuzz::Bytes;
using vxfuzz::InputReader;
using namespace vxhost;
using namespace vxfuzz::modbus_tcp;

constexpr std::size_t kHeader = 7;
constexpr std::size_t kMaxFrame = 260;
constexpr std::size_t kReadChunk = 4096;

[[noreturn]] void Fail(const char* what, std::span<const std::uint8_t> request = {},
                       std::span<const std::uint8_t> reply = {}) {
    std::fprintf(stderr, "fuzz check failed: %s\n  request:", what);
    for (std::uint8_t b : request) std::fprintf(stderr, " %02X", b);
    std::fprintf(stderr, "\n  reply:");
    for (std::uint8_t b : reply) std::fprintf(stderr, " %02X", b);
    std::fprintf(stderr, "\n");
    std::abort();
}

// VX_FUZZ_TRACE=1: each request and its reply, and why the connection closed, on standard error.
const bool kTrace = std::getenv("VX_FUZZ_TRACE") != nullptr;

void Trace(const char* what, std::span<const std::uint8_t> bytes) {
    if (!kTrace) return;
    std::fprintf(stderr, "%s", what);
    for (std::uint8_t b : bytes) std::fprintf(stderr, " %02X", b);
    std::fprintf(stderr, "\n");
}

unsigned Be16(const std::uint8_t* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }

// Whether this run has the unit that serves points: functions 5 and 15 are
// then served.
bool gPoints = false;

bool Served(std::uint8_t function) {
    return (function >= 1 && function <= 4) || function == 6 || function == 16 ||
           (gPoints && (function == 5 || function == 15));
}

bool KnownUnit(std::uint8_t unit) {
    return unit == kUnitWrites || unit == kUnitOther || (gPoints && unit == kUnitPoints);
}

// The points of unit 2's port, each on its own cell of WORD 0 .. 7: a float32
// (hr 0, writable), an int16 (hr 2), a uint16 (hr 3, writable), a bool
// register (hr 4, writable), coils 0 (writable) and 1, discrete input 0, a
// float64 (ir 0, cdab).
std::vector<PointInfo> FuzzPoints() {
    struct Row {
        const char* name;
        PointType type;
        ModbusTable table;
        unsigned address;
        RegisterOrder order;
        bool writable;
    };
    const Row rows[] = {
        {"f", PointType::Float32, ModbusTable::HoldingRegister, 0, RegisterOrder::Abcd, true},
        {"i", PointType::Int16, ModbusTable::HoldingRegister, 2, RegisterOrder::Abcd, false},
        {"w", PointType::Uint16, ModbusTable::HoldingRegister, 3, RegisterOrder::Abcd, true},
        {"h", PointType::Bool, ModbusTable::HoldingRegister, 4, RegisterOrder::Abcd, true},
        {"b", PointType::Bool, ModbusTable::Coil, 0, RegisterOrder::Abcd, true},
        {"c", PointType::Bool, ModbusTable::Coil, 1, RegisterOrder::Abcd, false},
        {"d", PointType::Bool, ModbusTable::DiscreteInput, 0, RegisterOrder::Abcd, false},
        {"g", PointType::Float64, ModbusTable::InputRegister, 0, RegisterOrder::Cdab, false},
    };
    std::vector<PointInfo> out;
    int cell = 0;
    for (const Row& r : rows) {
        PointInfo p;
        p.name = r.name;
        p.type = r.type;
        p.address = cell++;
        p.writable = r.writable;
        p.modbus = ModbusPlace {r.table, r.address, r.order};
        p.methods = {0};
        out.push_back(p);
    }
    return out;
}

// The port's rules, as far as the target needs them: a value past 30000 is refused.
WriteRequest FuzzPointWrite(std::size_t index, double value) {
    if (!(value >= -30000 && value <= 30000)) throw WriteRefused("out of range");
    WriteRequest r;
    r.station = 1;
    r.address = static_cast<unsigned>(index);
    r.value = value;
    return r;
}

// WORD cells 0 .. 15 (method 0), FLOAT cells 0 .. 7 (method 1), DWORD cells 0 .. 7 (method 2).
PortInfo Config() {
    PortInfo p;
    p.name = "A";
    p.bufferSizes.fill(65536);
    const ValueKind kinds[] = {ValueKind::Word, ValueKind::Float, ValueKind::Dword};
    const unsigned sizes[] = {16, 8, 8};
    for (int i = 0; i < 3; ++i) {
        MethodInfo m;
        m.index = i;
        m.buffer = kinds[i];
        m.readSize = sizes[i];
        p.methods.push_back(m);
    }
    return p;
}

// The port a unit serves, its values and tally kept as its thread would.
class FuzzPort final : public PortHandle {
public:
    explicit FuzzPort(std::vector<PointInfo> points = {}, PortPoints::WriteMaker pointWrites = {})
        : info_(Config()), tally_(info_.methods.size()), values_(info_.bufferSizes),
          points_(std::move(points), std::move(pointWrites)) {
        tally_.setLine(LineState::Open);
    }
    const PortInfo& info() const override { return info_; }
    const PortTally& tally() const override { return tally_; }
    const PortValues& values() const override { return values_; }
    const PortPoints& points() const override { return points_; }
    const WriteChecker& writes() const override { return plainWrites(); }
    void Polled(const PollReport& poll) {
        values_.publish(poll.changes, poll.method, poll.cycle, poll.start);
        tally_.count(poll);
    }
    void SetLine(bool open) { tally_.setLine(open ? LineState::Open : LineState::Lost); }
    void Resolved(std::span<const std::pair<std::size_t, PointReading>> readings) { points_.publish(readings); }

private:
    PortInfo info_;
    PortTally tally_;
    PortValues values_;
    PortPoints points_;
};

// The server's view: what a client's bytes must come to, frame by frame, as
// the client sees them (the bytes sent, split into MBAP frames).
struct Model {
    Bytes sent;
    std::size_t parsed = 0;                 // bytes of `sent` taken into frames
    std::vector<Bytes> requests;            // the whole, well formed frames
    bool malformed = false;                 // a frame that is not Modbus TCP came after them

    void Take(std::span<const std::uint8_t> bytes) {
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        while (!malformed && sent.size() - parsed >= kHeader) {
            const std::uint8_t* p = sent.data() + parsed;
            unsigned length = Be16(p + 4);
            if (Be16(p + 2) != 0 || length < 2 || length > 254) {
                malformed = true;
                break;
            }
            if (sent.size() - parsed < 6 + length) break;
            Bytes frame(p, p + 6 + length);
            std::size_t pdu = length - 1;
            std::uint8_t function = frame[kHeader];
            const bool single = function == 6 || (gPoints && function == 5);
            const bool multiple = function == 16 || (gPoints && function == 15);
            if (((function >= 1 && function <= 4) || single) && pdu != 5) malformed = true;
            if (multiple && (pdu < 6 || pdu != 6u + frame[kHeader + 5])) malformed = true;
            if (malformed) break;
            requests.push_back(std::move(frame));
            parsed += 6 + length;
        }
    }
};

// One reply against its request.
void CheckReply(const Bytes& request, const Bytes& reply) {
    if (reply.size() < kHeader + 2 || reply.size() > kMaxFrame) Fail("reply length", request, reply);
    if (reply[0] != request[0] || reply[1] != request[1]) Fail("transaction id", request, reply);
    if (reply[2] != 0 || reply[3] != 0) Fail("protocol id", request, reply);
    if (Be16(&reply[4]) != reply.size() - 6) Fail("length field", request, reply);
    if (reply[6] != request[6]) Fail("unit id", request, reply);
    const std::uint8_t function = request[kHeader];
    const std::uint8_t unit = request[6];
    const bool exception = reply[kHeader] == (function | 0x80) && (function & 0x80 || reply[kHeader] != function);
    if (exception) {
        if (reply.size() != kHeader + 2) Fail("exception length", request, reply);
        const std::uint8_t code = reply[kHeader + 1];
        if (code != 1 && code != 2 && code != 3 && code != 4 && code != 0x0A && code != 0x0B)
            Fail("exception code", request, reply);
        if (!Served(function) && code != 1) Fail("a function not served is not 01h", request, reply);
        if (Served(function) && !KnownUnit(unit) && code != 0x0A) Fail("a unit no port has is not 0Ah", request, reply);
        if ((function == 6 || function == 16) && unit == kUnitOther && code != 2 && code != 3)
            Fail("a write to registers no write line maps", request, reply);
        if ((function == 5 || function == 15) && KnownUnit(unit) && unit != kUnitPoints && code != 1)
            Fail("a coil write to a unit that serves cells is not 01h", request, reply);
        return;
    }
    if (reply[kHeader] != function || !Served(function)) Fail("function byte", request, reply);
    if (!KnownUnit(unit)) Fail("answered for a unit no port has", request, reply);
    if ((function == 5 || function == 15) && unit != kUnitPoints) Fail("a coil write to cells answered", request, reply);
    const unsigned quantity = Be16(&request[10]);
    switch (function) {
        case 1:
        case 2:
            if (reply[8] != (quantity + 7) / 8 || reply.size() != 9u + reply[8]) Fail("bits read", request, reply);
            break;
        case 3:
        case 4:
            if (reply[8] != 2 * quantity || reply.size() != 9u + reply[8]) Fail("registers read", request, reply);
            break;
        case 5:
        case 6:
            if (reply != request) Fail("single write not echoed", request, reply);
            break;
        case 15:
        case 16:
            if (reply.size() != 12 || !std::equal(reply.begin() + 8, reply.end(), request.begin() + 8))
                Fail("multiple write not echoed", request, reply);
            break;
    }
}

class Run {
public:
    explicit Run(InputReader& in) : in_(in) {
        std::uint8_t flags = in.U8();
        settings_.wordOrder = flags & 1 ? WordOrder::LowFirst : WordOrder::HighFirst;
        settings_.idleTimeout = 1 + in.U8() % 8;
        settings_.frameTimeout = 1 + in.U8() % 8;
        settings_.writeTimeout = 1 + in.U8() % 8;
        ModbusWriteMap map;
        map.port = "A";
        map.first = 0;
        map.last = 9;
        map.station = 1;
        map.address = 100;
        settings_.writes.push_back(map);
        writable_ = std::make_unique<ServedUnit>(writablePort_, kUnitWrites);
        writable_->writes.push_back(&settings_.writes[0]);
        other_ = std::make_unique<ServedUnit>(otherPort_, kUnitOther);
        units_ = {writable_.get(), other_.get()};
        gPoints = (flags & 4) != 0;
        if (gPoints) {
            points_ = std::make_unique<ServedUnit>(pointsPort_, kUnitPoints, flags & 8 ? 5 : 0);
            if (!points_->points.served()) Fail("the points unit serves no points");
            units_.push_back(points_.get());
        }
        if (flags & 2) writablePort_.SetLine(false);
        requests_ = std::make_unique<ModbusRequests>(settings_, units_, mutex_,
                                                     [this](ServedUnit&, const std::shared_ptr<PendingWrite>& w) {
                                                         // The one before is answered (and given up) first.
                                                         if (write_ && !write_->cancelled)
                                                             Fail("a second write while one is on its way");
                                                         write_ = w;
                                                     });
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        connection_ = std::make_unique<ModbusConnection>(fds[0], now_);
        client_ = fds[1];
    }
    ~Run() {
        connection_.reset();
        ::close(client_);
    }

    void Go() {
        for (int ops = 0; ops < kMaxOps && !in_.Empty() && open_; ++ops) {
            switch (static_cast<Op>(in_.U8() % static_cast<std::uint8_t>(Op::Count))) {
                case Op::Send: Send(in_.Blob()); break;
                case Op::Poll: Poll(); break;
                case Op::Advance: now_ += std::chrono::milliseconds(in_.U16()); break;
                case Op::WriteDone:
                    if (write_) WriteEnds(in_.U8() % 2 == 0);
                    else in_.U8();
                    break;
                case Op::Line: {
                    const bool open = in_.U8() % 2 == 0;
                    writablePort_.SetLine(open);
                    pointsPort_.SetLine(open);
                    break;
                }
                case Op::Count: break;
            }
            Step();
        }
        // The writes end and what was sent is read, until nothing is left.
        for (int i = 0; open_ && i < 1000; ++i) {
            if (write_) WriteEnds(true);
            else if (!Readable()) break;
            Step();
        }
        if (open_ && connection_->waiting()) Fail("a write's reply still waits");
        if (replies_ != model_.requests.size()) {
            std::fprintf(stderr, "fuzz check failed: %zu request(s), %zu reply(ies)%s\n", model_.requests.size(),
                         replies_, open_ ? "" : ", closed");
            std::abort();
        }
        if (!open_ && !model_.malformed && !timedOut_) Fail("closed without a malformed frame or a time-out");
        if (open_ && model_.malformed) Fail("open after a malformed frame");
    }

private:
    void Send(const Bytes& bytes) {
        if (bytes.empty()) return;
        ssize_t n = ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) model_.Take(std::span(bytes.data(), static_cast<std::size_t>(n)));
    }

    void Poll() {
        PollReport poll;
        poll.port = "A";
        poll.method = in_.U8() % 3;
        poll.result = in_.U8() % 2 == 0 ? VX_RESULT_DONE : 1001;
        const ValueKind kinds[] = {ValueKind::Word, ValueKind::Float, ValueKind::Dword};
        int count = in_.U8() % 8;
        for (int i = 0; i < count; ++i) {
            int cell = in_.U16() % 48;
            std::uint32_t bits = in_.U32();
            ValueKind kind = kinds[poll.method];
            Value value = kind == ValueKind::Float ? Value(static_cast<double>(static_cast<std::int32_t>(bits)) / 7)
                                                   : Value(static_cast<std::uint64_t>(bits));
            poll.changes.push_back(ValueChange {kind, cell, value});
        }
        writablePort_.Polled(poll);
        if (gPoints) {
            // Unit 2's points, each from its change (none: as they were), good or stale.
            std::vector<std::pair<std::size_t, PointReading>> readings;
            const std::vector<PointInfo>& list = pointsPort_.points().list();
            for (std::size_t i = 0; i < poll.changes.size() && i < list.size(); ++i) {
                PointReading r = pointsPort_.points().read(i);
                r.time = Clock::time_point {} + std::chrono::seconds(++pointPolls_);
                if (poll.result == VX_RESULT_DONE) {
                    const std::uint64_t bits = std::get_if<std::uint64_t>(&poll.changes[i].value)
                                                   ? std::get<std::uint64_t>(poll.changes[i].value)
                                                   : static_cast<std::uint64_t>(static_cast<std::int64_t>(std::get<double>(poll.changes[i].value)));
                    r.quality = PointQuality::Good;
                    if (list[i].type == PointType::Bool) r.value = (bits & 1) != 0;
                    else if (list[i].type == PointType::Float32 || list[i].type == PointType::Float64)
                        r.value = static_cast<double>(static_cast<std::int32_t>(bits)) / 3;
                    else r.value = static_cast<std::int64_t>(static_cast<std::int32_t>(bits));
                    r.goodTime = Clock::now() - std::chrono::seconds(bits % 11);
                } else if (r.quality == PointQuality::Good) {
                    r.quality = PointQuality::Stale;
                }
                readings.emplace_back(i, std::move(r));
            }
            pointsPort_.Resolved(readings);
            pointsPort_.Polled(poll);
        }
        PollReport other = poll;
        other.result = VX_RESULT_DONE;
        otherPort_.Polled(other);
    }

    // The write on its way ends: done (each of its writes with result 1) or failed.
    void WriteEnds(bool ok) {
        if (ok && write_->points && !write_->cancelled) {
            WriteAnswer answer;
            answer.outcome = WriteAnswer::Outcome::Done;
            answer.reports.resize(write_->writes.size());
            for (WriteReport& r : answer.reports) r.result = VX_RESULT_DONE;
            write_->points->ran(answer);
        }
        write_->outcome = ok ? 1 : 2;
    }

    bool Readable() const {
        std::uint8_t b;
        return ::recv(connection_->fd(), &b, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }

    // What the server's loop does with the connection in one round.
    void Step() {
        bool keep = true;
        while (keep && !connection_->waiting() && Readable()) keep = connection_->receive(*requests_, now_);
        if (connection_->buffered() > kReadChunk + kMaxFrame) Fail("the connection holds more than a read and a frame");
        if (keep) keep = connection_->finishWrite(*requests_, now_);
        if (keep && connection_->expired(settings_, now_) != ModbusConnection::Expired::No) {
            keep = false;
            timedOut_ = true;
        }
        if (!connection_->waiting()) write_.reset();
        if (keep && connection_->deadline(settings_) <= now_)
            Fail("a deadline passed and nothing was done");
        TakeReplies();
        if (!keep) {
            if (kTrace) std::fprintf(stderr, "closed%s\n", timedOut_ ? ": time-out" : "");
            connection_->close();
            open_ = false;
        }
    }

    void TakeReplies() {
        std::array<std::uint8_t, 4096> buf;
        for (;;) {
            ssize_t n = ::recv(client_, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n <= 0) break;
            pending_.insert(pending_.end(), buf.begin(), buf.begin() + n);
        }
        while (pending_.size() >= kHeader) {
            std::size_t size = 6 + Be16(&pending_[4]);
            if (size < kHeader + 2 || size > kMaxFrame) Fail("reply length field", {}, pending_);
            if (pending_.size() < size) break;
            Bytes reply(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(size));
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(size));
            if (replies_ >= model_.requests.size()) Fail("a reply without its request", {}, reply);
            Trace("request", model_.requests[replies_]);
            Trace("  reply", reply);
            CheckReply(model_.requests[replies_], reply);
            ++replies_;
        }
    }

    InputReader& in_;
    ModbusTcpSettings settings_;
    FuzzPort writablePort_, otherPort_;
    FuzzPort pointsPort_ {FuzzPoints(), FuzzPointWrite};
    std::unique_ptr<ServedUnit> writable_, other_, points_;
    long pointPolls_ = 0;
    std::vector<ServedUnit*> units_;
    std::shared_mutex mutex_;
    std::unique_ptr<ModbusRequests> requests_;
    std::shared_ptr<PendingWrite> write_;
    ModbusClock::time_point now_ = ModbusClock::time_point {} + std::chrono::hours(1000);
    std::unique_ptr<ModbusConnection> connection_;
    int client_ = -1;
    Model model_;
    Bytes pending_;  // reply bytes not yet a whole frame
    std::size_t replies_ = 0;
    bool open_ = true;
    bool timedOut_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader in(std::span<const uint8_t>(data, size));
    Run run(in);
    run.Go();
    return 0;
}
