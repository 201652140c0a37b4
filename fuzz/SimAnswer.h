// The simulator's answer to one seed request: what the seed corpora are made of.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "FuzzInput.h"
#include "model.h"

namespace vxfuzz {

// The model's answer to the request; a request it does not answer ends the
// seed maker, since its seeds would be wrong.
inline Bytes ModelAnswer(vxsim::Model& model, const Bytes& request) {
    auto exchanges = model.receive(request);
    if (exchanges.empty() || !exchanges.front().answer) {
        std::fprintf(stderr, "the simulator did not answer a seed request\n");
        std::exit(1);
    }
    return *exchanges.front().answer;
}

}  // namespace vxfuzz
