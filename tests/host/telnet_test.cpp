// The Telnet side of an RFC 2217 line: data out of the stream, 0xFF escaped,
// the server's option requests answered once, subnegotiations handed on, a
// sequence cut across two reads finished by the second.
#include <gtest/gtest.h>

#include "telnet.h"

namespace vxhost::telnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Decoded {
    Bytes data;
    Bytes answers;
    std::vector<Bytes> subs;  // option, then the bytes
};

// Feeds the chunks one after another to a codec that has started.
Decoded decode(const std::vector<Bytes>& chunks, Codec* reuse = nullptr) {
    Decoded d;
    Codec own([&](std::uint8_t option, std::span<const std::uint8_t> bytes) {
        Bytes sub {option};
        sub.insert(sub.end(), bytes.begin(), bytes.end());
        d.subs.push_back(sub);
    });
    Codec& codec = reuse ? *reuse : own;
    codec.start();
    // Dropped so that `answers` holds only the replies to the chunks.
    codec.pending().clear();  // its own requests
    // Each chunk is a copy because the codec rewrites it in place: the data ends up in the first n
    // bytes, so {1, 255, 255, 2} gives n = 3 and 1, 255, 2.
    for (Bytes chunk : chunks) {
        std::size_t n = codec.decode(chunk);
        d.data.insert(d.data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    d.answers = codec.pending();
    return d;
}

TEST(HostTelnet, TakesTheDataOutOfTheStream) {
    struct Row {
        const char* what;
        std::vector<Bytes> chunks;
        Bytes data;
    };
    // In the cut rows a read ends inside a sequence: {1, 255} yields only 1, and the 255 waits for
    // the next chunk to show whether it was an escape or a command. In the three-part row the
    // closing 255, 240 is itself split.
    const Row rows[] = {
        {"plain", {{1, 3, 0, 0x0D, 0x0A}}, {1, 3, 0, 0x0D, 0x0A}},
        {"escaped 0xFF", {{1, 255, 255, 2}}, {1, 255, 2}},
        {"escape cut in two", {{1, 255}, {255, 2}}, {1, 255, 2}},
        {"NOP and go-ahead dropped", {{1, 255, 241, 2, 255, 249}}, {1, 2}},
        {"subnegotiation between data", {{7, 255, 250, 44, 107, 0, 255, 240, 8}}, {7, 8}},
        {"subnegotiation cut in three", {{7, 255, 250, 44}, {101, 0, 0, 37, 128, 255}, {240, 8}}, {7, 8}},
        {"option request between data", {{7, 255, 251}, {3, 8}}, {7, 8}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(decode(r.chunks).data, r.data);
    }
}

TEST(HostTelnet, HandsOnSubnegotiationsWithTheirEscapesUndone) {
    // The first payload ends in an escaped 255 right before the closing 255, 240, so the three
    // 255s in a row must be read as a pair and then a command.
    Decoded d = decode({{255, 250, 44, 101, 0, 0, 255, 255, 255, 240}, {255, 250, 44, 106, 16, 255, 240}});
    ASSERT_EQ(d.subs.size(), 2u);
    EXPECT_EQ(d.subs[0], (Bytes {44, 101, 0, 0, 255}));
    EXPECT_EQ(d.subs[1], (Bytes {44, 106, 16}));
}

TEST(HostTelnet, AsksForBinaryAndComPortAndAnswersTheServerOnce) {
    Codec codec(nullptr);
    codec.start();
    // WILL binary, WILL com port (44), DO binary.
    EXPECT_EQ(codec.pending(), (Bytes {255, 251, 0, 255, 251, 44, 255, 253, 0}));
    struct Row {
        const char* what;
        Bytes server;
        Bytes answer;
    };
    // WILL (251) is answered by DO (253) or DONT (254), DO by WILL or WONT (252). The rows share
    // one codec, and the last expects option 3 to be answered afresh after the second agreed it,
    // so `start()` has to forget earlier agreements.
    const Row rows[] = {
        {"binary granted: no answer to an answer", {255, 253, 0, 255, 251, 0}, {}},
        {"no go-aheads agreed both ways", {255, 251, 3, 255, 253, 3}, {255, 253, 3, 255, 251, 3}},
        {"echo refused", {255, 251, 1}, {255, 254, 1}},
        {"terminal type refused", {255, 253, 24}, {255, 252, 24}},
        {"a repeated request is not answered again", {255, 251, 3, 255, 251, 3}, {255, 253, 3}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Decoded d = decode({r.server}, &codec);
        EXPECT_EQ(d.answers, r.answer);
    }
    // DO 44 accepts the com port offer, DONT 44 turns it down.
    decode({{255, 253, 44}}, &codec);
    EXPECT_TRUE(codec.comPortAgreed());
    decode({{255, 254, 44}}, &codec);
    EXPECT_TRUE(codec.comPortRefused());
}

TEST(HostTelnet, EscapesTheDataSentAndItsSubnegotiations) {
    Bytes out;
    const Bytes data {0x01, 0xFF, 0xFF, 0x02};
    Codec::escape(data, out);
    EXPECT_EQ(out, (Bytes {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}));
    // Never started, so no opening requests precede the subnegotiation in `pending()`.
    Codec codec(nullptr);
    const Bytes purge {12, 1};
    codec.subnegotiate(44, purge);
    EXPECT_EQ(codec.pending(), (Bytes {255, 250, 44, 12, 1, 255, 240}));
}

}  // namespace
}  // namespace vxhost::telnet
