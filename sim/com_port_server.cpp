/*
 * Runs the server side of a Telnet connection as a byte-by-byte state machine that parts device
 * data from commands. greeting() starts each client by resetting the option tables; receive() then
 * passes option requests to option() and finished subnegotiations to command(), and both append
 * their answers to the same reply. The parser state lives in the object, so a command split over
 * two reads is picked up where it stopped. escape() serves the other direction and needs no state.
 */
#include "com_port_server.h"

#include <ostream>

namespace vxsim {
namespace {

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr std::uint8_t BINARY = 0, SGA = 3, COM_PORT = 44;

// Client-to-server com port commands the simulated port keeps; the answer
// code is the command plus 100.
enum : std::uint8_t {
    SIGNATURE = 0,
    SET_BAUDRATE = 1,
    SET_DATASIZE = 2,
    SET_PARITY = 3,
    SET_STOPSIZE = 4,
    SET_CONTROL = 5,
    SET_LINESTATE_MASK = 10,
    SET_MODEMSTATE_MASK = 11,
    PURGE_DATA = 12,
};

// The two lists differ in COM_PORT: the client may use it on its side, but a client's DO for it is
// answered WONT.
bool serverAgrees(std::uint8_t o) { return o == BINARY || o == SGA; }
bool clientMayUse(std::uint8_t o) { return o == BINARY || o == SGA || o == COM_PORT; }

void sub(Bytes& reply, std::uint8_t code, ByteView value) {
    reply.insert(reply.end(), {IAC, SB, COM_PORT, code});
    for (std::uint8_t b : value) {
        reply.push_back(b);
        // A single 255 in the value would read as the start of the closing IAC SE, so it is
        // doubled: a baud rate of 65280 (00 00 FF 00) goes out as 00 00 FF FF 00.
        if (b == IAC) reply.push_back(IAC);
    }
    reply.insert(reply.end(), {IAC, SE});
}

}  // namespace

Bytes ComPortServer::greeting() {
    state_ = State::Data;
    clientOn_.fill(false);
    serverOn_.fill(false);
    askedDo_.fill(false);
    // Set ahead of the client's answers: a DO for these then finds the option in force and draws
    // no second WILL, which could set off an endless exchange.
    serverOn_[BINARY] = serverOn_[SGA] = true;
    askedDo_[BINARY] = askedDo_[COM_PORT] = true;
    return {IAC, WILL, BINARY, IAC, WILL, SGA, IAC, DO, BINARY, IAC, DO, COM_PORT};
}

std::string ComPortServer::format() const {
    // Indexed by the setting's code, with 0 and codes past the table shown as ?; data size 7,
    // parity 3 and stop size 2 give 7E2.
    static const char parities[] = "?NOEMS";
    static const char* stops[] = {"?", "1", "2", "1.5"};
    return std::to_string(dataSize_) + (parity_ <= 5 ? parities[parity_] : '?') + (stopSize_ <= 3 ? stops[stopSize_] : "?");
}

// An option request or answer of the client's; the server answers only what
// changes what is in force (and not its own requests' answers).
void ComPortServer::option(std::uint8_t verb, std::uint8_t o, Bytes& reply) {
    switch (verb) {
        case WILL:
            if (!clientMayUse(o)) {
                reply.insert(reply.end(), {IAC, DONT, o});
            } else if (!clientOn_[o]) {
                clientOn_[o] = true;
                // A WILL that answers our own DO gets no reply; one the client starts itself gets
                // a DO.
                if (!askedDo_[o]) reply.insert(reply.end(), {IAC, DO, o});
            }
            askedDo_[o] = false;
            break;
        case WONT:
            if (clientOn_[o]) reply.insert(reply.end(), {IAC, DONT, o});
            clientOn_[o] = false;
            askedDo_[o] = false;
            break;
        case DO:
            if (!serverAgrees(o)) reply.insert(reply.end(), {IAC, WONT, o});
            else if (!serverOn_[o]) serverOn_[o] = true, reply.insert(reply.end(), {IAC, WILL, o});
            break;
        case DONT:
            if (serverOn_[o]) reply.insert(reply.end(), {IAC, WONT, o});
            serverOn_[o] = false;
            break;
    }
}

Purge ComPortServer::command(Bytes& reply) {
    Purge purge;
    if (sub_.size() < 2 || sub_[0] != COM_PORT) return purge;
    const std::uint8_t code = sub_[1];
    ByteView value(sub_.data() + 2, sub_.size() - 2);
    // Shared by the one-byte settings: 0 or a value of another length changes nothing, and the
    // reply carries the setting in force either way. SET_DATASIZE with 7 is answered FF FA 2C 66
    // 07 FF F0.
    auto one = [&](std::uint8_t& setting) {
        if (value.size() == 1 && value[0] != 0) setting = value[0];
        const std::uint8_t now[] {setting};
        sub(reply, static_cast<std::uint8_t>(code + 100), now);
    };
    switch (code) {
        case SIGNATURE: {
            static const std::string name = "vxsim";
            sub(reply, code + 100, ByteView(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
            break;
        }
        case SET_BAUDRATE: {
            if (value.size() == 4) {
                // Widened before shifting, as a byte of 128 or more shifted by 24 would not fit an
                // int. 00 01 C2 00 gives 115200; 0 only asks for the rate.
                std::uint32_t v = std::uint32_t(value[0]) << 24 | std::uint32_t(value[1]) << 16 | std::uint32_t(value[2]) << 8 | value[3];
                if (v != 0) baud_ = v;
            }
            const std::uint8_t now[] {std::uint8_t(baud_ >> 24), std::uint8_t(baud_ >> 16), std::uint8_t(baud_ >> 8),
                                      std::uint8_t(baud_)};
            sub(reply, code + 100, now);
            break;
        }
        case SET_DATASIZE: one(dataSize_); break;
        case SET_PARITY: one(parity_); break;
        case SET_STOPSIZE: one(stopSize_); break;
        case SET_CONTROL: one(control_); break;
        case SET_LINESTATE_MASK:
        case SET_MODEMSTATE_MASK: sub(reply, code + 100, value); break;
        case PURGE_DATA:
            if (value.size() == 1) {
                purge.input = value[0] == 1 || value[0] == 3;
                purge.output = value[0] == 2 || value[0] == 3;
            }
            sub(reply, code + 100, value);
            break;
        default: break;  // nothing this port does
    }
    if (log_ && code >= SET_BAUDRATE && code <= SET_STOPSIZE)
        *log_ << "rfc2217: the port runs " << baud_ << " " << format() << std::endl;
    return purge;
}

Purge ComPortServer::receive(ByteView bytes, Bytes& data, Bytes& reply) {
    Purge purge;
    for (std::uint8_t b : bytes) {
        switch (state_) {
            case State::Data:
                if (b == IAC) state_ = State::Command;
                else data.push_back(b);
                break;
            case State::Command:
                state_ = State::Data;
                // A doubled IAC is one data byte of 255. Testing it first leaves exactly 251 to
                // 254 for the verb test below.
                if (b == IAC) data.push_back(b);
                else if (b >= WILL) verb_ = b, state_ = State::Verb;
                else if (b == SB) sub_.clear(), state_ = State::Sub;
                break;
            case State::Verb:
                option(verb_, b, reply);
                state_ = State::Data;
                break;
            case State::Sub:
                if (b == IAC) state_ = State::SubCommand;
                else if (sub_.size() < 64) sub_.push_back(b);
                break;
            case State::SubCommand:
                if (b == IAC) {
                    sub_.push_back(b);
                    state_ = State::Sub;
                    break;
                }
                state_ = State::Data;
                Purge p = command(reply);
                // One call may finish several commands, so their purges add up instead of the last
                // one winning.
                purge.input |= p.input;
                purge.output |= p.output;
                break;
        }
    }
    return purge;
}

Bytes ComPortServer::escape(ByteView bytes) {
    Bytes out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) {
        out.push_back(b);
        if (b == IAC) out.push_back(IAC);
    }
    return out;
}

}  // namespace vxsim
