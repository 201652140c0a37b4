/*
 * Makes the write token from kernel random bytes and checks a given text against it without
 * stopping at the first difference.
 */
#include "web_token.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace vxhost {

std::string makeWebToken() {
    std::array<std::uint8_t, 16> bytes {};
    std::size_t got = 0;
    while (got < bytes.size()) {
        // The kernel may hand over fewer bytes than asked, so each round asks for the rest only.
        ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("no random bytes for the web write token");
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (std::uint8_t b : bytes) {
        // High half first: 0xA7 becomes "a7".
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

bool tokenMatches(std::string_view given, std::string_view token) {
    // Every byte of the token is looked at whatever the given text holds.
    unsigned diff = given.size() == token.size() ? 0u : 1u;
    for (std::size_t i = 0; i < token.size(); ++i) {
        auto g = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
        diff |= g ^ static_cast<unsigned char>(token[i]);
    }
    // Without the second test an empty token would match an empty text.
    return diff == 0 && !token.empty();
}

}  // namespace vxhost
