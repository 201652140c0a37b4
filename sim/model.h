// A device model: collects request bytes, frames them and answers complete requests.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "bytes.h"

namespace vxsim {

// One complete request taken off the line and what the device answers to it
// (nothing: the device stays silent).
struct Exchange {
    Bytes request;
    std::optional<Bytes> answer;
};

// What the framing rule of a model says about the bytes waiting in its buffer.
struct Scan {
    enum class Kind { NeedMore, Complete, Skip };
    Kind kind = Kind::NeedMore;
    std::size_t count = 0;  // Complete: frame length; Skip: bytes to throw away

    static Scan needMore() { return {Kind::NeedMore, 0}; }
    static Scan complete(std::size_t n) { return {Kind::Complete, n}; }
    static Scan skip(std::size_t n) { return {Kind::Skip, n}; }
};

class Model {
public:
    virtual ~Model() = default;

    // Appends received bytes and returns every request they complete, in order.
    std::vector<Exchange> receive(ByteView bytes);

    // The line went quiet with a partial request buffered: throw it away.
    void discardPartial() { pending_.clear(); }
    bool hasPartial() const { return !pending_.empty(); }

    // After every answer the device moves on one step, so that no two answers
    // carry the same values (a stale or late answer taken for a fresh one shows).
    void changeEveryAnswer() { changing_ = true; }

    // Used by the fault injector:
    // The answer with one data byte changed so that the value it carries differs;
    // framing and check bytes as they were, so a protocol's check no longer fits.
    // The default changes the middle byte.
    virtual Bytes corrupt(Bytes answer) const;

    // The answer with its check bytes made to fit its bytes again (after corrupt,
    // only a second check of the protocol can tell). The default changes nothing.
    virtual Bytes seal(Bytes answer) const { return answer; }

    // The same answer as another station would send it, with a valid checksum.
    // The default changes the first byte.
    virtual Bytes foreign(Bytes answer) const;

protected:
    // The framing rule: looks at the buffered bytes (never empty).
    virtual Scan scan(ByteView pending) const = 0;
    // The device's answer to one complete request.
    virtual std::optional<Bytes> answer(ByteView request) = 0;
    // One step of a device whose values change every answer (changeEveryAnswer).
    virtual void step() {}

private:
    Bytes pending_;
    bool changing_ = false;
};

}  // namespace vxsim
