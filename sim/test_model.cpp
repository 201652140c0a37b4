/*
 * Serves a register image through two fixed-length requests that carry no checksum. scan takes the
 * length from the first byte, so answer can rely on the bytes it indexes.
 */
#include "test_model.h"

namespace vxsim {

namespace {
struct RequestShape {
    std::uint8_t code;
    std::size_t length;
};
constexpr RequestShape kShapes[] = {{'Q', 3}, {'W', 4}};
}  // namespace

TestModel::TestModel(int station) : station_(static_cast<std::uint8_t>(station)) {
    // Register 2 starts as 2 * 7 + 3 = 17; the end-to-end tests expect this pattern.
    for (std::size_t k = 0; k < image_.size(); ++k) image_[k] = static_cast<std::uint8_t>((k * 7 + 3) & 0xFF);
}

Scan TestModel::scan(ByteView pending) const {
    for (const RequestShape& s : kShapes)
        if (pending[0] == s.code) return pending.size() >= s.length ? Scan::complete(s.length) : Scan::needMore();
    return Scan::skip(1);
}

std::optional<Bytes> TestModel::answer(ByteView request) {
    if (request[1] != station_) return std::nullopt;
    if (request[0] == 'W') {
        image_[request[2]] = request[3];
        return std::nullopt;
    }
    Bytes reply{station_};
    // N is one byte, so at most 255 of the 256 registers are copied.
    reply.insert(reply.end(), image_.begin(), image_.begin() + request[2]);
    return reply;
}

Bytes TestModel::foreign(Bytes answer) const {
    if (!answer.empty()) answer.front() = static_cast<std::uint8_t>(station_ + 1);
    return answer;
}

}  // namespace vxsim
