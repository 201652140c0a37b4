// The device of the small test driver: a 256-byte register image behind two requests.
//   'Q' S N    -> S followed by N bytes of the image from register 0
//   'W' S A V  -> register A = V, no answer
// Requests for another station are not answered (and their writes not done).
#pragma once

#include <array>
#include <cstdint>

#include "model.h"

namespace vxsim {

class TestModel : public Model {
public:
    explicit TestModel(int station);

    std::uint8_t reg(std::size_t k) const { return image_[k & 0xFF]; }
    Bytes foreign(Bytes answer) const override;

protected:
    Scan scan(ByteView pending) const override;
    std::optional<Bytes> answer(ByteView request) override;

private:
    std::uint8_t station_;
    std::array<std::uint8_t, 256> image_ {};
};

}  // namespace vxsim
