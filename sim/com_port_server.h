// The access server's side of RFC 2217 (Telnet Com Port Control), between the
// serving loop and a TCP client: it takes the Telnet commands out of what the
// client sends, agrees to binary, no go-aheads and COM-PORT-OPTION, answers
// every com port command with its code plus 100 and the setting as the
// simulated port now has it, and doubles 0xFF in what the device sends.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "bytes.h"

namespace vxsim {

// What a purge from the client asks of the loop.
struct Purge {
    bool input = false;   // the request bytes received so far
    bool output = false;  // the answers not yet sent
};

class ComPortServer {
public:
    explicit ComPortServer(std::ostream* log = nullptr) : log_(log) {}

    // A new client: what the server offers at once.
    Bytes greeting();
    // Takes the client's bytes: appends the data to `data` and the server's
    // answers to `reply`; says what the client asked to purge.
    Purge receive(ByteView bytes, Bytes& data, Bytes& reply);
    // The device's bytes as they go on the connection.
    static Bytes escape(ByteView bytes);

    // The simulated port's settings, as last set.
    std::uint32_t baud() const { return baud_; }
    std::string format() const;

private:
    void option(std::uint8_t verb, std::uint8_t option, Bytes& reply);
    Purge command(Bytes& reply);

    enum class State { Data, Command, Verb, Sub, SubCommand };
    std::ostream* log_;
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    Bytes sub_;
    std::array<bool, 256> clientOn_ {};  // options in force on the client's side
    std::array<bool, 256> serverOn_ {};  // and on ours
    std::array<bool, 256> askedDo_ {};   // DO sent, its answer not yet come
    std::uint32_t baud_ = 9600;
    std::uint8_t dataSize_ = 8;
    std::uint8_t parity_ = 1;    // RFC 2217 codes: 1 none, 2 odd, 3 even, 4 mark, 5 space
    std::uint8_t stopSize_ = 1;  // 1, 2, or 3 for 1.5
    std::uint8_t control_ = 1;   // no flow control
};

}  // namespace vxsim
