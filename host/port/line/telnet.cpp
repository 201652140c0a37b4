#include "telnet.h"

#include <algorithm>

namespace vxhost::telnet {
namespace {

// What this side agrees to: to send binary, no go-aheads and COM-PORT-OPTION;
// to receive binary and no go-aheads.  Everything else is refused.
bool agreesLocal(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}
bool agreesRemote(std::uint8_t option) { return option == kBinary || option == kSuppressGoAhead; }

}  // namespace

void Codec::start() {
    state_ = State::Data;
    sub_.clear();
    pending_.clear();
    local_.fill(false);
    remote_.fill(false);
    askedLocal_.fill(false);
    askedRemote_.fill(false);
    comPortRefused_ = false;
    for (std::uint8_t o : {kBinary, kComPortOption}) {
        askedLocal_[o] = true;
        command(kWill, o);
    }
    askedRemote_[kBinary] = true;
    command(kDo, kBinary);
}

void Codec::command(std::uint8_t verb, std::uint8_t option) {
    pending_.insert(pending_.end(), {kIac, verb, option});
}

// One option request or answer of the server's; an answer is sent only when
// it changes what is in force, so that two sides never echo each other.
void Codec::option(std::uint8_t verb, std::uint8_t o) {
    switch (verb) {
        case kWill:
            if (remote_[o]) break;
            if (agreesRemote(o)) {
                remote_[o] = true;
                if (!askedRemote_[o]) command(kDo, o);
            } else {
                command(kDont, o);
            }
            askedRemote_[o] = false;
            break;
        case kWont:
            if (remote_[o]) command(kDont, o);  // an answer to our DO asks for none
            remote_[o] = false;
            askedRemote_[o] = false;
            break;
        case kDo:
            if (local_[o]) break;
            if (agreesLocal(o)) {
                local_[o] = true;
                if (!askedLocal_[o]) command(kWill, o);
            } else {
                command(kWont, o);
            }
            askedLocal_[o] = false;
            break;
        case kDont:
            if (o == kComPortOption) comPortRefused_ = true;
            if (local_[o]) command(kWont, o);
            local_[o] = false;
            askedLocal_[o] = false;
            break;
    }
}

std::size_t Codec::decode(std::span<std::uint8_t> chunk) {
    std::size_t out = 0;
    for (std::uint8_t b : chunk) {
        switch (state_) {
            case State::Data:
                if (b == kIac) state_ = State::Iac;
                else chunk[out++] = b;
                break;
            case State::Iac:
                state_ = State::Data;
                if (b == kIac) {
                    chunk[out++] = b;
                } else if (b >= kWill) {
                    verb_ = b;
                    state_ = State::Option;
                } else if (b == kSb) {
                    sub_.clear();
                    state_ = State::Sub;
                }
                // Other commands (NOP, go-ahead, data mark, ...) carry nothing for a serial line.
                break;
            case State::Option:
                option(verb_, b);
                state_ = State::Data;
                break;
            case State::Sub:
                if (b == kIac) state_ = State::SubIac;
                else if (sub_.size() < kMaxSubnegotiation) sub_.push_back(b);
                break;
            case State::SubIac:
                if (b == kIac) {
                    if (sub_.size() < kMaxSubnegotiation) sub_.push_back(b);
                    state_ = State::Sub;
                    break;
                }
                // IAC SE ends it; any other command after IAC ends it too.
                state_ = State::Data;
                if (!sub_.empty() && onSub_) onSub_(sub_.front(), std::span(sub_).subspan(1));
                break;
        }
    }
    return out;
}

void Codec::subnegotiate(std::uint8_t option, std::span<const std::uint8_t> data) {
    pending_.insert(pending_.end(), {kIac, kSb, option});
    escape(data, pending_);
    pending_.insert(pending_.end(), {kIac, kSe});
}

void Codec::escape(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
    for (std::uint8_t b : data) {
        out.push_back(b);
        if (b == kIac) out.push_back(kIac);
    }
}

}  // namespace vxhost::telnet
