/*
 * Answers Modbus RTU requests for one station from a meter it holds by reference. scan cuts the
 * incoming bytes into frames whose CRC fits, so answer and the methods it calls can index a
 * request without checking its length again. Replies get a fresh CRC, except the echo of a
 * successful write, which is the request itself; corrupt, seal and foreign rework a finished
 * reply.
 */
#include "satec_modbus.h"

#include "checksum.h"

namespace vxsim::satec {

namespace {
constexpr std::size_t kFixedRequest = 8;  // functions 3 and 6
constexpr std::size_t kLongestOther = 256;

// High byte first: 01 2C gives 300.
std::uint16_t word(ByteView b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }
}  // namespace

Scan ModbusForm::scan(ByteView pending) const {
    if (pending.size() < 2) return Scan::needMore();
    std::uint8_t function = pending[1];
    if (function == 3 || function == 6) {
        if (pending.size() < kFixedRequest) return Scan::needMore();
        // A failed CRC drops a single byte, so a good frame starting inside the damaged bytes can
        // still be found.
        return crc16Matches(pending.first(kFixedRequest)) ? Scan::complete(kFixedRequest) : Scan::skip(1);
    }
    // Other functions: the frame ends where a CRC fits.
    for (std::size_t n = 4; n <= pending.size(); ++n)
        if (crc16Matches(pending.first(n))) return Scan::complete(n);
    // After 256 bytes with no fitting CRC, one byte goes and the search starts anew.
    return pending.size() >= kLongestOther ? Scan::skip(1) : Scan::needMore();
}

std::optional<Bytes> ModbusForm::answer(ByteView request) {
    std::uint8_t station = request[0];
    if (station != station_ && station != 0) return std::nullopt;
    bool reply = station != 0;
    std::uint8_t function = request[1];
    if (function == 6) return writeRegister(request, reply);
    if (!reply) return std::nullopt;
    if (function == 3) return readRegisters(request);
    return exception(function, 0x01);
}

Bytes ModbusForm::exception(std::uint8_t function, std::uint8_t code) const {
    Bytes b{station_, static_cast<std::uint8_t>(function | 0x80), code};
    appendCrc16(b);
    return b;
}

Bytes ModbusForm::readRegisters(ByteView request) const {
    std::uint16_t first = word(request, 2);
    std::uint16_t count = word(request, 4);
    int limit = first < kLongReadWindowEnd ? kMaxLongRead : kMaxRead;
    if (count == 0 || count > limit) return exception(3, 0x03);
    // 200 registers are 400 bytes, sent as 400 - 256 = 144 (90h).
    Bytes b{station_, 3, static_cast<std::uint8_t>((2 * count) & 0xFF)};
    for (unsigned k = 0; k < count; ++k) {
        unsigned reg = first + k;
        // reg is wider than 16 bits, so reading 2 registers from FFFFh reaches 10000h and is
        // refused instead of wrapping to register 0.
        std::optional<std::uint32_t> v = reg <= 0xFFFF ? meter_.read(static_cast<std::uint16_t>(reg)) : std::nullopt;
        if (!v) return exception(3, 0x02);
        b.push_back(static_cast<std::uint8_t>(*v >> 8));
        b.push_back(static_cast<std::uint8_t>(*v));
    }
    appendCrc16(b);
    return b;
}

std::optional<Bytes> ModbusForm::writeRegister(ByteView request, bool reply) {
    // The write comes before the reply check, so a broadcast still takes effect.
    WriteResult r = meter_.write(word(request, 2), word(request, 4));
    if (!reply) return std::nullopt;
    switch (r) {
    case WriteResult::Ok: return Bytes(request.begin(), request.end());
    case WriteResult::BadAddress: return exception(6, 0x02);
    case WriteResult::BadValue: return exception(6, 0x03);
    }
    return std::nullopt;
}

Bytes ModbusForm::corrupt(Bytes answer) const {
    if (answer.size() >= 5) answer[answer.size() - 3] ^= 0x5A;
    return answer;
}

Bytes ModbusForm::seal(Bytes answer) const {
    if (answer.size() < 3) return answer;
    // The old CRC must go first, or the new one would cover it too.
    answer.resize(answer.size() - 2);
    appendCrc16(answer);
    return answer;
}

Bytes ModbusForm::foreign(Bytes answer) const {
    if (answer.size() < 3) return answer;
    answer.resize(answer.size() - 2);
    answer[0] = static_cast<std::uint8_t>(station_ + 1);
    appendCrc16(answer);
    return answer;
}

}  // namespace vxsim::satec
