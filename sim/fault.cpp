/*
 * Turns one answer into timed chunks, with faults drawn at random from the configured rates.
 * Changes to the content come first, then junk in front, then timing, so the model reworks the
 * answer before any byte has moved. A drop ends everything before the other draws.
 */
#include "fault.h"

namespace vxsim {

Bytes Delivery::sent() const {
    Bytes all;
    for (const Chunk& c : chunks) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
    return all;
}

FaultInjector::FaultInjector(FaultOptions options, std::uint64_t seed) : options_(options), rng_(seed) {}

bool FaultInjector::chance(double rate) {
    // Rates at either end use no random number, so moving a rate to or from 0 or 1 shifts the
    // draws of later faults.
    if (rate <= 0) return false;
    if (rate >= 1) return true;
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < rate;
}

Delivery FaultInjector::deliver(const Model& model, Bytes answer) {
    Delivery d;
    auto note = [&d](const char* name) {
        if (!d.faults.empty()) d.faults += ',';
        d.faults += name;
    };
    if (chance(options_.drop)) {
        note("drop");
        return d;
    }
    // The data byte is changed once, whichever of these faults came together:
    // a second change could undo the first.
    bool corrupt = chance(options_.corrupt);
    bool sealed = chance(options_.corruptSealed);
    bool foreign = chance(options_.foreign);
    if (corrupt) note("corrupt");
    if (sealed) note("corrupt-sealed");
    if (foreign) note("foreign");
    if (corrupt || sealed || foreign) answer = model.corrupt(std::move(answer));
    // foreign overrides the choice between the other two; with corrupt and sealed together the
    // answer is not sealed and its check stays wrong.
    if (foreign) answer = model.foreign(std::move(answer));
    else if (sealed && !corrupt) answer = model.seal(std::move(answer));
    if (chance(options_.garbage)) {
        note("garbage");
        int n = std::uniform_int_distribution<int>(1, 8)(rng_);
        Bytes junk;
        for (int i = 0; i < n; ++i) junk.push_back(static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng_)));
        answer.insert(answer.begin(), junk.begin(), junk.end());
    }
    int firstDelay = 0;
    if (chance(options_.late)) {
        note("late");
        firstDelay = options_.lateMs;
    }
    if (chance(options_.slow)) {
        note("slow");
        // Late and slow together on three bytes give delays of 3000, 5 and 5 ms with the default
        // options.
        for (std::size_t i = 0; i < answer.size(); ++i)
            d.chunks.push_back({i == 0 ? firstDelay : options_.slowGapMs, Bytes{answer[i]}});
    } else {
        d.chunks.push_back({firstDelay, std::move(answer)});
    }
    return d;
}

}  // namespace vxsim
