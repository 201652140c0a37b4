// Pseudo-terminal pairs: the one maker of the simulators, the libmodbus slave,
// the host tests' device peers and the benchmarks.  The device keeps the
// master side; a host opens the slave side by its path.
#pragma once

#include <string>
#include <vector>

namespace vxsim {

// One pair.  Closes what it holds when it goes; move it to hand it on.
class PtyPair {
public:
    struct Options {
        bool nonBlocking = false;  // the master side reads and writes without blocking
        // The slave side opened here and kept open in raw mode, so that the
        // master never sees EIO while a host closes and reopens its own.
        bool holdSlave = false;
    };
    // Opens a pair (close-on-exec); throws std::system_error when it cannot.
    static PtyPair open(Options options);

    PtyPair(PtyPair&& other) noexcept;
    PtyPair& operator=(PtyPair&&) = delete;
    PtyPair(const PtyPair&) = delete;
    ~PtyPair();

    int master() const { return master_; }
    int slave() const { return slave_; }  // -1 unless held
    const std::string& path() const { return path_; }
    // Gives up the descriptors to the caller, who closes them.
    int releaseMaster();
    int releaseSlave();

private:
    PtyPair() = default;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// Puts a terminal into raw 8-bit mode with the given speed (0: as it is) and
// parity 'N', 'E' or 'O' (no echo, no translation, no flow control).  Throws
// std::system_error on failure, std::invalid_argument for a speed it has not.
void makeRaw(int fd, int baud, char parity);
// The speeds makeRaw sets, lowest first.
std::vector<int> ttySpeeds();

}  // namespace vxsim
