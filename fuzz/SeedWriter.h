// Builds fuzz inputs in the harness's layout (Harness.h), for the seed corpora.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "Harness.h"

namespace vxfuzz {

class SeedWriter {
public:
    // The header: the option text and time-outs as given, a 10 ms host wait, the
    // clock at 10:00:00.500, port 1, and the count of the methods that follow.
    SeedWriter(std::string_view option, int readTimeOut, int writeTimeOut, int methods) {
        w_.U8(0);
        Text(option);
        w_.U8(static_cast<uint8_t>(readTimeOut + 1)).U8(static_cast<uint8_t>(writeTimeOut + 1)).U8(9);
        w_.U16(500).U16(1).U8(static_cast<uint8_t>(methods));
    }

    SeedWriter& Method(int valueType, unsigned station, std::string_view kind, uint32_t address, uint16_t buf,
                       uint16_t size) {
        w_.U8(0).U8(static_cast<uint8_t>(valueType)).Text("meter").U16(static_cast<uint16_t>(station));
        Text(kind);
        w_.U32(address).U8(0).U16(buf).U16(size).U32(0).U32(0);
        return *this;
    }
    // The device's answer to the next request, 5 ms after it, marked to be sealed
    // (a valid frame stays as it is; a mutated one keeps its length field and check).
    SeedWriter& Answer(const Bytes& bytes) {
        Op(Op::Answer).U8(1);
        Op(Op::Piece).U16(5).Blob(bytes, true);
        return *this;
    }
    SeedWriter& Poll(int index) {
        Op(Op::Poll).U8(static_cast<uint8_t>(index));
        return *this;
    }
    SeedWriter& WriteWord(int station, uint32_t address, double value, std::string_view kind, uint16_t mode = 0) {
        Op(Op::WriteWord).U32(static_cast<uint32_t>(station)).U32(address).U8(0xF0).F64(value);
        Text(kind);
        w_.U16(mode).Text("");
        return *this;
    }
    SeedWriter& WriteBit(int station, uint32_t address, uint16_t value, std::string_view kind, uint16_t mode = 0) {
        Op(Op::WriteBit).U32(static_cast<uint32_t>(station)).U32(address).U16(value);
        Text(kind);
        w_.U16(mode).Text("");
        return *this;
    }
    SeedWriter& WriteBlock(int station, std::string_view kind, int16_t size, uint8_t type, const Bytes& data) {
        Op(Op::WriteBlock).U32(static_cast<uint32_t>(station)).U32(0);
        Text(kind);
        w_.U16(0).Text("").U16(static_cast<uint16_t>(size)).U8(type).Blob(data, true);
        return *this;
    }
    SeedWriter& Describe(int index) {
        Op(Op::Describe).U32(static_cast<uint32_t>(index)).U16(0).U16(0).U16(8).U16(16);
        return *this;
    }

    void Save(const std::filesystem::path& path) const {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(w_.Data().data()), static_cast<std::streamsize>(w_.Data().size()));
    }

private:
    InputWriter& Op(vxfuzz::Op op) { return w_.U8(static_cast<uint8_t>(op)); }
    // Texts are written out, never taken from the target's lists.
    void Text(std::string_view text) { w_.U8(0xFF).Text(text); }

    InputWriter w_;
};

// The seed folder a seed maker is given as its one argument, made if need be;
// empty (after the usage line) when the arguments are not that.
inline std::filesystem::path SeedFolder(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return {};
    }
    std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace vxfuzz
