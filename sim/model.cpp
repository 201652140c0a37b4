#include "model.h"

#include <algorithm>

namespace vxsim {

std::vector<Exchange> Model::receive(ByteView bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::vector<Exchange> done;
    while (!pending_.empty()) {
        Scan s = scan(pending_);
        if (s.kind == Scan::Kind::NeedMore) break;
        std::size_t n = std::clamp<std::size_t>(s.count, 1, pending_.size());
        if (s.kind == Scan::Kind::Complete) {
            Exchange ex;
            ex.request.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
            ex.answer = answer(ex.request);
            if (changing_ && ex.answer) step();
            done.push_back(std::move(ex));
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return done;
}

Bytes Model::corrupt(Bytes answer) const {
    if (!answer.empty()) answer[answer.size() / 2] ^= 0x5A;
    return answer;
}

Bytes Model::foreign(Bytes answer) const {
    if (!answer.empty()) answer.front() = static_cast<std::uint8_t>(answer.front() + 1);
    return answer;
}

}  // namespace vxsim
