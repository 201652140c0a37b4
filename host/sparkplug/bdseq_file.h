// The birth/death sequence number (bdSeq) of the edge node's last connection,
// kept in a small file so that a restarted vxhost goes on from it: the file
// holds the number as decimal text, "17\n", and is replaced atomically (a new
// file renamed over the old one).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vxhost::sparkplug {

struct LoadedBdSeq {
    std::optional<std::uint8_t> last;  // none: the file is missing or holds no bdSeq
    std::string note;                  // why there is none, for the log
};

LoadedBdSeq loadBdSeq(const std::filesystem::path& path);

// Writes `bdSeq` to the file; the reason when it could not, else empty.
std::string saveBdSeq(const std::filesystem::path& path, std::uint8_t bdSeq);

}  // namespace vxhost::sparkplug
