/*
 * Converts bytes to spaced upper-case hex text and back; fromHex relies on hexDigit and reads what
 * toHex writes.
 */
#include "bytes.h"

namespace vxsim {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string toHex(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        if (!text.empty()) text += ' ';
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

std::optional<Bytes> fromHex(std::string_view text) {
    Bytes out;
    // The first digit of a pair waits here, -1 meaning none: for "0A" high becomes 0, then 0 * 16
    // + 10 gives 10. A digit still waiting at the end makes the text invalid.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t') continue;
        int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    if (high >= 0) return std::nullopt;
    return out;
}

}  // namespace vxsim
