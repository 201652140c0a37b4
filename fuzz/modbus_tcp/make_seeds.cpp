// Writes the seed corpus of the Modbus TCP request path's fuzz target: reads of
// each function after polls, writes that end, fail or run out of time, the
// exceptions, frames in pieces and pipelined, and the frames that close a
// connection.
//   make_modbus_tcp_seeds <folder>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "FuzzInput.h"
#include "SeedWriter.h"
#include "modbus_tcp_input.h"

namespace {

using vxfuzz::Bytes;
using vxfuzz::InputWriter;
using namespace vxfuzz::modbus_tcp;

Bytes Frame(std::uint16_t id, std::uint8_t unit, std::initializer_list<std::uint8_t> pdu) {
    Bytes b {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0, 0, 0,
             static_cast<std::uint8_t>(pdu.size() + 1), unit};
    b.insert(b.end(), pdu);
    return b;
}
Bytes Read(std::uint16_t id, std::uint8_t unit, std::uint8_t function, std::uint16_t address, std::uint16_t count) {
    return Frame(id, unit, {function, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
                            static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)});
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class Seed {
public:
    explicit Seed(std::uint8_t flags = 0) { w_.U8(flags).U8(4).U8(1).U8(2); }  // idle 5 s, frame 2 s, write 3 s
    Seed& Send(const Bytes& bytes) {
        Op(Op::Send).Blob(bytes);
        return *this;
    }
    // The bytes one by one.
    Seed& Trickle(const Bytes& bytes) {
        for (std::uint8_t b : bytes) Send(Bytes {b});
        return *this;
    }
    // A good poll of a method storing value k + 1 in its cells 0 .. count - 1.
    Seed& Poll(std::uint8_t method, int count, bool good = true) {
        Op(Op::Poll).U8(method).U8(good ? 0 : 1).U8(static_cast<std::uint8_t>(count));
        for (int k = 0; k < count; ++k) w_.U16(static_cast<std::uint16_t>(k)).U32(static_cast<std::uint32_t>(k + 1));
        return *this;
    }
    Seed& PollAll() { return Poll(0, 7).Poll(1, 7).Poll(2, 7); }
    Seed& Advance(std::uint16_t ms) {
        Op(Op::Advance).U16(ms);
        return *this;
    }
    Seed& WriteDone(bool ok) {
        Op(Op::WriteDone).U8(ok ? 0 : 1);
        return *this;
    }
    Seed& Line(bool open) {
        Op(Op::Line).U8(open ? 0 : 1);
        return *this;
    }
    void Save(const std::filesystem::path& path) const {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(w_.Data().data()), static_cast<std::streamsize>(w_.Data().size()));
    }

private:
    InputWriter& Op(vxfuzz::modbus_tcp::Op op) { return w_.U8(static_cast<std::uint8_t>(op)); }
    InputWriter w_;
};

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir = vxfuzz::SeedFolder(argc, argv);
    if (dir.empty()) return 2;
    const std::uint8_t u = kUnitWrites, v = kUnitOther;

    Seed().PollAll()
        .Send(Read(1, u, 3, 0, 7)).Send(Read(2, u, 1, 0, 10)).Send(Read(3, u, 2, 3, 4))
        .Send(Read(4, u, 4, 0, 8)).Send(Read(5, u, 4, 32768, 8)).Send(Read(6, v, 3, 0, 2))
        .Send(Read(7, u, 3, 5, 4))  // cells past those stored
        .Save(dir / "reads");
    Seed(1).Poll(1, 4).Poll(2, 4, false).Send(Read(1, u, 4, 0, 8)).Send(Read(2, u, 4, 32768, 2))
        .Line(false).Send(Read(3, u, 3, 0, 1)).Line(true).Send(Read(4, u, 3, 0, 1))
        .Save(dir / "stale-and-word-order");
    Seed().PollAll()
        .Send(Frame(1, u, {6, 0, 2, 0x12, 0x34})).WriteDone(true)
        .Send(Frame(2, u, {16, 0, 3, 0, 2, 4, 0, 1, 0, 2})).WriteDone(false)
        .Send(Cat({Frame(3, u, {6, 0, 9, 0, 1}), Read(4, u, 3, 0, 2)})).Advance(4000)
        .Send(Frame(5, u, {6, 0, 10, 0, 1}))       // not mapped
        .Send(Frame(6, v, {6, 0, 0, 0, 1}))        // a unit without write lines
        .Send(Frame(7, u, {16, 0, 0, 0, 2, 3, 0, 1, 0}))  // byte count not twice the quantity
        .Save(dir / "writes");
    Seed().Send(Frame(1, u, {0x80, 0, 0, 0, 1})).Send(Frame(2, u, {0xFF})).Send(Frame(3, u, {0x05, 0, 0, 0xFF, 0}))
        .Send(Frame(4, u, {0x00, 1, 2})).Send(Read(5, u, 3, 0, 0)).Send(Read(6, u, 3, 0, 126))
        .Send(Read(7, u, 1, 0, 2001)).Send(Read(8, u, 3, 65535, 2)).Send(Read(9, 7, 3, 0, 1))
        .Save(dir / "exceptions");
    Seed().PollAll().Trickle(Cat({Read(1, u, 3, 0, 2), Read(2, u, 4, 0, 2)}))
        .Send(Cat({Read(3, u, 3, 0, 1), Read(4, u, 3, 1, 1), Read(5, u, 2, 0, 3)}))
        .Save(dir / "pieces");
    {
        Bytes r = Read(1, u, 3, 0, 1);
        Seed().Send(Bytes(r.begin(), r.begin() + 9)).Advance(1000).Send(Bytes(r.begin() + 9, r.end()))
            .Send(Bytes(r.begin(), r.begin() + 5)).Advance(2500)
            .Save(dir / "frame-time-out");
    }
    Seed().Send(Read(1, u, 3, 0, 1)).Advance(3000).Send(Read(2, u, 3, 0, 1)).Advance(6000)
        .Save(dir / "idle-time-out");
    // The status block: whole, a method's part, into its reserved and past its end.
    Seed().Poll(0, 2).Poll(1, 2, false).Send(Read(1, u, 3, 60000, 2)).Send(Read(2, u, 3, 60010, 12))
        .Send(Read(3, u, 3, 60000, 12)).Send(Read(4, u, 3, 59999, 2)).Send(Read(5, u, 3, 60020, 4))
        .Line(false).Send(Read(6, v, 3, 60000, 1))
        .Save(dir / "status-block");
    // Unit 2's points: whole reads, reads that cut a point or take in a gap,
    // writes of 6, 16, 5 and 15 through them and read back, stale ones.
    const std::uint8_t p = kUnitPoints;
    Seed(4).Poll(0, 7)
        .Send(Read(1, p, 3, 0, 5)).Send(Read(2, p, 3, 1, 2)).Send(Read(3, p, 3, 0, 6)).Send(Read(4, p, 4, 0, 4))
        .Send(Read(5, p, 1, 0, 2)).Send(Read(6, p, 2, 0, 1)).Send(Read(7, p, 3, 60000, 2))
        .Send(Frame(8, p, {16, 0, 0, 0, 2, 4, 0x41, 0x20, 0, 0})).WriteDone(true).Send(Read(9, p, 3, 0, 2))
        .Send(Frame(10, p, {6, 0, 3, 0, 7})).WriteDone(true).Send(Frame(11, p, {6, 0, 0, 0, 1}))
        .Send(Frame(12, p, {5, 0, 0, 0xFF, 0})).WriteDone(true).Send(Frame(13, p, {5, 0, 0, 0x12, 0x34}))
        .Send(Frame(14, p, {15, 0, 0, 0, 1, 1, 1})).WriteDone(false).Send(Frame(15, p, {15, 0, 0, 0, 2, 1, 3}))
        .Send(Frame(16, p, {6, 0, 4, 0, 2})).Send(Frame(17, u, {5, 0, 0, 0xFF, 0})).Poll(0, 7, false)
        .Send(Read(18, p, 3, 0, 5))
        .Save(dir / "points");
    Seed(12).Poll(0, 7).Poll(0, 3, false).Advance(3000).Send(Read(1, p, 3, 0, 5)).Line(false)
        .Send(Read(2, p, 1, 0, 2))
        .Save(dir / "points-stale-after");
    Seed().Send(Frame(1, u, {5, 0, 0, 0xFF})).Send(Frame(2, u, {15, 0, 0})).Save(dir / "coils-without-points");
    Seed().Send(Cat({Read(1, u, 3, 0, 1), Frame(2, u, {3, 0, 0, 0})})).Save(dir / "malformed-pdu");
    Seed().Send({0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1}).Save(dir / "malformed-protocol");
    Seed().Send({0, 1, 0, 0, 1, 0x2C, 1, 3}).Save(dir / "malformed-length");
    return 0;
}
