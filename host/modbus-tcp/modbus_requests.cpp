#include "modbus_requests.h"

#include <modbus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace vxhost {
namespace {

constexpr std::size_t kHeader = 7;    // MBAP header: transaction, protocol, length, unit id
constexpr unsigned kMaxLength = 254;  // the length field: unit id and PDU, at most 260 bytes a frame
constexpr std::size_t kReadChunk = 4096;

constexpr std::uint8_t kWriteCoil = 5;
constexpr std::uint8_t kWriteSingle = 6;
constexpr std::uint8_t kWriteCoils = 15;
constexpr std::uint8_t kWriteMultiple = 16;
constexpr unsigned kMaxWriteRegisters = 123;
constexpr unsigned kMaxWriteCoils = MODBUS_MAX_WRITE_BITS;
constexpr unsigned kCoilOn = 0xFF00;
// An exception reply's function byte: the request's with its high bit set.
constexpr std::uint8_t kExceptionBit = 0x80;

unsigned be16(const std::uint8_t* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }

bool sendAll(int fd, std::span<const std::uint8_t> bytes) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(bytes.size());
}

}  // namespace

// The read functions: what each reads and how many addresses a request may name.
struct ModbusReadRow {
    enum class Area { Coils, DiscreteInputs, Holding, Input };
    std::uint8_t function;
    Area area;
    unsigned maxCount;
};

namespace {
constexpr std::array<ModbusReadRow, 4> kReads {{
    {1, ModbusReadRow::Area::Coils, MODBUS_MAX_READ_BITS},
    {2, ModbusReadRow::Area::DiscreteInputs, MODBUS_MAX_READ_BITS},
    {3, ModbusReadRow::Area::Holding, MODBUS_MAX_READ_REGISTERS},
    {4, ModbusReadRow::Area::Input, MODBUS_MAX_READ_REGISTERS},
}};
}  // namespace

struct ModbusRequests::Buffers {
    modbus_mapping_t mapping {};
    std::array<std::uint8_t, MODBUS_MAX_READ_BITS> bits {};
    std::array<std::uint16_t, MODBUS_MAX_READ_REGISTERS> registers {};
};

ModbusRequests::ModbusRequests(const ModbusTcpSettings& settings, const std::vector<ServedUnit*>& units,
                               std::shared_mutex& unitsMutex, PostWrite post)
    : settings_(settings), units_(units), unitsMutex_(unitsMutex), post_(std::move(post)),
      buffers_(std::make_unique<Buffers>()) {
    // Only its reply building is used: it neither listens nor connects.
    ctx_ = modbus_new_tcp_pi(nullptr, "502");
    if (!ctx_) throw std::runtime_error("modbus-tcp: " + std::string(modbus_strerror(errno)));
}

ModbusRequests::~ModbusRequests() {
    modbus_set_socket(ctx_, -1);
    modbus_free(ctx_);
}

void ModbusRequests::count(std::uint64_t ModbusCounts::*field) {
    std::lock_guard lock(countsMutex_);
    ++(counts_.*field);
}

ModbusCounts ModbusRequests::counts() const {
    std::lock_guard lock(countsMutex_);
    return counts_;
}

ServedUnit* ModbusRequests::unitById(int id) const {
    for (ServedUnit* u : units_)
        if (u->unit == id) return u;
    return nullptr;
}

bool ModbusRequests::reply(int fd, std::span<const std::uint8_t> request) {
    modbus_set_socket(ctx_, fd);
    int rc = modbus_reply(ctx_, request.data(), static_cast<int>(request.size()), &buffers_->mapping);
    modbus_set_socket(ctx_, -1);
    count(&ModbusCounts::requests);
    return rc >= 0;
}

// Built here: libmodbus adds 80h to the function byte, which wraps for the
// function bytes that already have the high bit.
bool ModbusRequests::refuse(int fd, std::span<const std::uint8_t> request, ModbusException e) {
    const std::array<std::uint8_t, kHeader + 2> answer {
        request[0], request[1],  // the transaction id
        0, 0,                    // the protocol id
        0, 3,                    // the length: unit id, function, exception code
        request[kHeader - 1],
        static_cast<std::uint8_t>(request[kHeader] | kExceptionBit),
        static_cast<std::uint8_t>(e),
    };
    {
        std::lock_guard lock(countsMutex_);
        ++counts_.requests;
        ++counts_.exceptions;
    }
    return sendAll(fd, answer);
}

ModbusRequests::Next ModbusRequests::read(int fd, std::span<const std::uint8_t> frame, const ModbusReadRow& row,
                                          const ServedUnit& unit) {
    unsigned address = be16(&frame[8]);
    unsigned quantity = be16(&frame[10]);
    if (quantity < 1 || quantity > row.maxCount) return answered(refuse(fd, frame, ModbusException::IllegalValue));
    if (address + quantity > 65536) return answered(refuse(fd, frame, ModbusException::IllegalAddress));
    Buffers& b = *buffers_;
    b.mapping = modbus_mapping_t {};
    ModbusException e = ModbusException::None;
    const ModbusPoints& points = unit.points;
    const bool byPoints = points.served();
    switch (row.area) {
        case ModbusReadRow::Area::Coils:
            e = byPoints ? points.readBits(ModbusTable::Coil, address, quantity, b.bits.data())
                         : unit.image.readBits(address, quantity, b.bits.data());
            b.mapping.start_bits = static_cast<int>(address);
            b.mapping.nb_bits = static_cast<int>(quantity);
            b.mapping.tab_bits = b.bits.data();
            break;
        case ModbusReadRow::Area::DiscreteInputs:
            e = byPoints ? points.readBits(ModbusTable::DiscreteInput, address, quantity, b.bits.data())
                         : unit.image.readBits(address, quantity, b.bits.data());
            b.mapping.start_input_bits = static_cast<int>(address);
            b.mapping.nb_input_bits = static_cast<int>(quantity);
            b.mapping.tab_input_bits = b.bits.data();
            break;
        case ModbusReadRow::Area::Holding:
            if (!byPoints) e = unit.image.readHolding(address, quantity, b.registers.data());
            else if (!unit.image.readStatus(address, quantity, b.registers.data(), e))
                e = points.readRegisters(ModbusTable::HoldingRegister, address, quantity, b.registers.data());
            b.mapping.start_registers = static_cast<int>(address);
            b.mapping.nb_registers = static_cast<int>(quantity);
            b.mapping.tab_registers = b.registers.data();
            break;
        case ModbusReadRow::Area::Input:
            e = byPoints ? points.readRegisters(ModbusTable::InputRegister, address, quantity, b.registers.data())
                         : unit.image.readInput(address, quantity, settings_.wordOrder, b.registers.data());
            b.mapping.start_input_registers = static_cast<int>(address);
            b.mapping.nb_input_registers = static_cast<int>(quantity);
            b.mapping.tab_input_registers = b.registers.data();
            break;
    }
    if (e != ModbusException::None) return answered(refuse(fd, frame, e));
    return answered(reply(fd, frame));
}

// Functions 6 and 16 (`registers`), 5 and 15 (`coils`, each 0 or 1).  A
// unit that serves points takes them through its writable points
// (modbus_points.h); one that serves cells takes 6 and 16 to the registers
// its `write` lines map, each register a word write.
ModbusRequests::Next ModbusRequests::write(int fd, std::span<const std::uint8_t> frame, ServedUnit& unit,
                                           unsigned address, const std::vector<std::uint16_t>& values, bool coils,
                                           ModbusClock::time_point now, std::shared_ptr<PendingWrite>& out) {
    const unsigned quantity = static_cast<unsigned>(values.size());
    if (address + quantity > 65536) return answered(refuse(fd, frame, ModbusException::IllegalAddress));
    auto pending = std::make_shared<PendingWrite>();
    if (unit.points.served()) {
        auto w = std::make_shared<ModbusPointWrite>();
        ModbusException e = ModbusException::None;
        if (coils) {
            std::vector<std::uint8_t> bits(values.begin(), values.end());
            e = unit.points.writeCoils(address, bits, *w);
        } else {
            e = unit.points.writeRegisters(address, values, *w);
        }
        if (e != ModbusException::None) return answered(refuse(fd, frame, e));
        pending->writes = w->requests;
        pending->points = std::move(w);
    } else {
        for (unsigned i = 0; i < quantity; ++i) {
            unsigned reg = address + i;
            auto map = std::find_if(unit.writes.begin(), unit.writes.end(),
                                    [&](const ModbusWriteMap* m) { return m->covers(reg); });
            if (map == unit.writes.end()) return answered(refuse(fd, frame, ModbusException::IllegalAddress));
            const ModbusWriteMap& m = **map;
            // The same rules as every other face's writes.
            WriteTexts texts;
            texts.station = std::to_string(m.station);
            texts.address = std::to_string(m.address + (reg - m.first));
            texts.value = std::to_string(values[i]);
            texts.kind = m.kind;
            texts.mode = std::to_string(m.mode);
            try {
                pending->writes.push_back(unit.port->writes().check(WriteOperation::Word, texts));
            } catch (const WriteRefused&) {
                return answered(refuse(fd, frame, ModbusException::IllegalValue));
            }
        }
    }
    pending->request.assign(frame.begin(), frame.end());
    pending->deadline = now + std::chrono::seconds(settings_.writeTimeout);
    post_(unit, pending);
    out = std::move(pending);
    count(&ModbusCounts::writes);
    return Next::Wait;
}

bool ModbusRequests::pointsServed() const {
    return std::any_of(units_.begin(), units_.end(), [](const ServedUnit* u) { return u->points.served(); });
}

// A PDU whose length does not fit its function is no Modbus request.  The
// function is checked first (01h for one not served, whatever the unit:
// 5 and 15 while no unit serves points), then the unit (0Ah; 01h for 5 and
// 15 to a unit that serves cells), then the request's fields.
ModbusRequests::Next ModbusRequests::handle(int fd, std::span<const std::uint8_t> frame, ModbusClock::time_point now,
                                            std::shared_ptr<PendingWrite>& pending) {
    const std::size_t pdu = frame.size() - kHeader;
    const std::uint8_t function = frame[kHeader];
    auto row = std::find_if(kReads.begin(), kReads.end(), [&](const ModbusReadRow& r) { return r.function == function; });
    // A reload does not take the unit's port away meanwhile.
    std::shared_lock set(unitsMutex_);
    const bool coils = (function == kWriteCoil || function == kWriteCoils) && pointsServed();
    const bool single = function == kWriteSingle || (coils && function == kWriteCoil);
    const bool multiple = function == kWriteMultiple || (coils && function == kWriteCoils);
    if ((row != kReads.end() || single) && pdu != 5) return Next::Malformed;
    if (multiple && (pdu < 6 || pdu != 6u + frame[kHeader + 5])) return Next::Malformed;
    if (row == kReads.end() && !single && !multiple) return answered(refuse(fd, frame, ModbusException::IllegalFunction));
    ServedUnit* unit = unitById(frame[kHeader - 1]);
    if (!unit) return answered(refuse(fd, frame, ModbusException::GatewayPath));
    if (row != kReads.end()) return read(fd, frame, *row, *unit);
    if (coils && !unit->points.served()) return answered(refuse(fd, frame, ModbusException::IllegalFunction));
    const unsigned address = be16(&frame[8]);
    std::vector<std::uint16_t> values;
    if (function == kWriteSingle) {
        values.push_back(static_cast<std::uint16_t>(be16(&frame[10])));
    } else if (function == kWriteCoil) {
        const unsigned v = be16(&frame[10]);
        if (v != kCoilOn && v != 0) return answered(refuse(fd, frame, ModbusException::IllegalValue));
        values.push_back(v == kCoilOn ? 1 : 0);
    } else if (function == kWriteMultiple) {
        const unsigned quantity = be16(&frame[10]);
        if (quantity < 1 || quantity > kMaxWriteRegisters || frame[12] != 2 * quantity)
            return answered(refuse(fd, frame, ModbusException::IllegalValue));
        for (unsigned i = 0; i < quantity; ++i) values.push_back(static_cast<std::uint16_t>(be16(&frame[13 + 2 * i])));
    } else {
        // Coils packed 8 to a byte, the first in the low bit.
        const unsigned quantity = be16(&frame[10]);
        if (quantity < 1 || quantity > kMaxWriteCoils || frame[12] != (quantity + 7) / 8)
            return answered(refuse(fd, frame, ModbusException::IllegalValue));
        for (unsigned i = 0; i < quantity; ++i) values.push_back((frame[13 + i / 8] >> (i % 8)) & 1u);
    }
    return write(fd, frame, *unit, address, values, coils, now, pending);
}

bool ModbusRequests::answerWrite(int fd, const PendingWrite& done) {
    if (done.outcome.load() != 1) return refuse(fd, done.request, ModbusException::DeviceFailure);
    Buffers& b = *buffers_;
    b.mapping = modbus_mapping_t {};
    const std::uint8_t function = done.request[kHeader];
    const int address = static_cast<int>(be16(&done.request[8]));
    const int quantity = function == kWriteSingle || function == kWriteCoil ? 1 : static_cast<int>(be16(&done.request[10]));
    if (function == kWriteCoil || function == kWriteCoils) {
        b.mapping.start_bits = address;
        b.mapping.nb_bits = quantity;
        b.mapping.tab_bits = b.bits.data();
    } else {
        b.mapping.start_registers = address;
        b.mapping.nb_registers = quantity;
        b.mapping.tab_registers = b.registers.data();
    }
    return reply(fd, done.request);
}

ModbusConnection::ModbusConnection(int fd, ModbusClock::time_point now) : fd_(fd), lastRequest_(now) {}

ModbusConnection::~ModbusConnection() { close(); }

ModbusConnection::ModbusConnection(ModbusConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), in_(std::move(other.in_)), lastRequest_(other.lastRequest_),
      frameBegun_(other.frameBegun_), write_(std::move(other.write_)) {}

ModbusConnection& ModbusConnection::operator=(ModbusConnection&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        in_ = std::move(other.in_);
        lastRequest_ = other.lastRequest_;
        frameBegun_ = other.frameBegun_;
        write_ = std::move(other.write_);
    }
    return *this;
}

void ModbusConnection::close() {
    if (write_) write_->giveUp();
    write_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The whole frames that have come, one after another, until one waits for a
// write; then the time of the frame left begun.
bool ModbusConnection::process(ModbusRequests& requests, ModbusClock::time_point now) {
    std::size_t at = 0;
    bool keep = true;
    while (!write_ && in_.size() - at >= kHeader) {
        const std::uint8_t* p = in_.data() + at;
        unsigned length = be16(p + 4);
        if (be16(p + 2) != 0 || length < 2 || length > kMaxLength) {
            requests.count(&ModbusCounts::malformed);
            keep = false;
            break;
        }
        std::size_t size = 6 + length;
        if (in_.size() - at < size) break;
        lastRequest_ = now;
        ModbusRequests::Next next = requests.handle(fd_, std::span(p, size), now, write_);
        if (next == ModbusRequests::Next::Malformed) requests.count(&ModbusCounts::malformed);
        if (next == ModbusRequests::Next::Close || next == ModbusRequests::Next::Malformed) {
            keep = false;
            break;
        }
        at += size;
    }
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at));
    if (in_.empty()) frameBegun_.reset();
    else if (at > 0 || !frameBegun_) frameBegun_ = now;  // the bytes left begin a frame of their own
    return keep;
}

bool ModbusConnection::receive(ModbusRequests& requests, ModbusClock::time_point now) {
    std::array<std::uint8_t, kReadChunk> buf;
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    in_.insert(in_.end(), buf.begin(), buf.begin() + n);
    return process(requests, now);
}

bool ModbusConnection::finishWrite(ModbusRequests& requests, ModbusClock::time_point now) {
    if (!write_ || (write_->outcome.load() == 0 && now < write_->deadline)) return true;
    std::shared_ptr<PendingWrite> done = std::move(write_);
    done->giveUp();
    lastRequest_ = now;
    // What came behind the write was not read on; its time starts now.
    if (!in_.empty()) frameBegun_ = now;
    return requests.answerWrite(fd_, *done) && process(requests, now);
}

ModbusConnection::Expired ModbusConnection::expired(const ModbusTcpSettings& s, ModbusClock::time_point now) const {
    if (write_) return Expired::No;
    if (frameBegun_ && now - *frameBegun_ >= std::chrono::seconds(s.frameTimeout)) return Expired::Unfinished;
    if (now - lastRequest_ >= std::chrono::seconds(s.idleTimeout)) return Expired::Idle;
    return Expired::No;
}

ModbusClock::time_point ModbusConnection::deadline(const ModbusTcpSettings& s) const {
    if (write_) return write_->deadline;
    ModbusClock::time_point next = lastRequest_ + std::chrono::seconds(s.idleTimeout);
    if (frameBegun_) next = std::min(next, *frameBegun_ + std::chrono::seconds(s.frameTimeout));
    return next;
}

}  // namespace vxhost
