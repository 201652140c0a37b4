// The Telnet side of a connection to an RFC 2217 server: takes the data bytes
// out of what the server sends (IAC IAC is one 0xFF byte), answers the
// server's option requests, hands on the subnegotiations, and escapes 0xFF in
// the data sent.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vxhost::telnet {

inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kIac = 255;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPortOption = 44;

// The longest subnegotiation kept; the rest of a longer one is dropped.
inline constexpr std::size_t kMaxSubnegotiation = 64;

class Codec {
public:
    // A subnegotiation as it came: its option and the bytes after it, without
    // IAC SB and IAC SE.
    using SubHandler = std::function<void(std::uint8_t option, std::span<const std::uint8_t> data)>;
    explicit Codec(SubHandler onSub) : onSub_(std::move(onSub)) {}

    // Starts afresh (a new connection) and asks for what this side wants:
    // binary both ways, and to send COM-PORT-OPTION.
    void start();

    // Decodes `chunk` in place; returns how many data bytes now stand at its
    // front.  A sequence cut at the chunk's end is finished by the next.
    std::size_t decode(std::span<std::uint8_t> chunk);

    // What this side has to send: answers to the server and its own requests,
    // gathered until the caller sends them and clears the list.
    std::vector<std::uint8_t>& pending() { return pending_; }

    // IAC SB option data IAC SE, with 0xFF in the data doubled.
    void subnegotiate(std::uint8_t option, std::span<const std::uint8_t> data);

    // Whether the server agreed to (DO) or refused (DONT) COM-PORT-OPTION.
    bool comPortAgreed() const { return local_[kComPortOption]; }
    bool comPortRefused() const { return comPortRefused_; }

    // `data` with each 0xFF doubled, appended to `out`.
    static void escape(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);

private:
    void command(std::uint8_t verb, std::uint8_t option);
    void option(std::uint8_t verb, std::uint8_t option);

    enum class State { Data, Iac, Option, Sub, SubIac };
    SubHandler onSub_;
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;
    std::vector<std::uint8_t> pending_;
    // Options in force on this side (we send them) and on the server's, and
    // those asked for and not yet answered.
    std::array<bool, 256> local_ {};
    std::array<bool, 256> remote_ {};
    std::array<bool, 256> askedLocal_ {};
    std::array<bool, 256> askedRemote_ {};
    bool comPortRefused_ = false;
};

}  // namespace vxhost::telnet
