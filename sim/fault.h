// The fault injector: sits between a model's answer and the line and spoils some answers.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "model.h"

namespace vxsim {

// Each rate is the chance 0..1 that one answer gets that fault (0 never, 1 always).
// The faults that spoil an answer change what it carries, so that a device side
// which took it for good would store a wrong value.
struct FaultOptions {
    double drop = 0;           // no answer at all
    double corrupt = 0;        // a data byte changed, the check bytes left: the check fails
    double corruptSealed = 0;  // a data byte changed and the frame check made to fit
    double foreign = 0;        // answer from another station, with other data
    double garbage = 0;  // a few random bytes before the answer
    double slow = 0;     // the answer byte by byte with gaps
    double late = 0;     // the answer after a long delay
    int slowGapMs = 5;
    int lateMs = 3000;
};

// One piece of an answer to write: `delayMs` after the previous piece was written.
struct Chunk {
    int delayMs = 0;
    Bytes bytes;
};

// What becomes of one answer on the line; `faults` names the faults applied, for logs
// ("corrupt", "corrupt-sealed", "foreign", "garbage", "late", "slow", "drop"; comma-separated).
struct Delivery {
    std::vector<Chunk> chunks;  // empty: dropped
    std::string faults;

    Bytes sent() const;  // every byte of the chunks
};

class FaultInjector {
public:
    FaultInjector(FaultOptions options, std::uint64_t seed);

    Delivery deliver(const Model& model, Bytes answer);

private:
    bool chance(double rate);

    FaultOptions options_;
    std::mt19937_64 rng_;
};

}  // namespace vxsim
