// The device side of a pseudo-terminal for host tests: a thread that reads the
// host's requests and answers through a handler.  The test device protocol:
// 'Q' S N asks station S for N registers; 'W' S A V sets register A to V.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vxhost::test {

using Bytes = std::vector<std::uint8_t>;

class PtyPeer {
public:
    // The handler gets the bytes collected so far (it may consume some of
    // them) and returns the bytes to answer.
    using Handler = std::function<Bytes(Bytes& pending)>;

    explicit PtyPeer(Handler handler);
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& slavePath() const { return slave_; }
    void send(const Bytes& bytes);  // unasked bytes to the host
    Bytes received() const;         // everything the host sent
    void close();                   // the device goes away

private:
    void serve();
    int master_ = -1;
    std::string slave_;
    Handler handler_;
    std::atomic<bool> stop_ {false};
    mutable std::mutex mutex_;
    Bytes received_;
    std::thread thread_;
};

// The input queue of the host's side of a pty, seen through a descriptor of
// its own: made before the host opens the line (and takes exclusive use of it),
// it lets a test wait until bytes the peer sent have arrived there.
class InputQueue {
public:
    explicit InputQueue(const std::string& slavePath);
    ~InputQueue();
    InputQueue(const InputQueue&) = delete;
    InputQueue& operator=(const InputQueue&) = delete;

    // True once at least `bytes` wait in the queue, false after `limit`.
    bool waitFor(std::size_t bytes, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

private:
    int fd_ = -1;
};

// A peer that serves the test device: stations in `stations` answer, registers
// start at (k * 7 + 3) & 0xFF.
class TestDevice {
public:
    explicit TestDevice(std::vector<int> stations = {1});
    PtyPeer& peer() { return peer_; }
    const std::string& path() const { return peer_.slavePath(); }
    std::uint8_t reg(int k) const;
    // From now on only these stations answer.
    void setStations(std::vector<int> stations);

private:
    Bytes answer(Bytes& pending);
    std::vector<int> stations_;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> registers_;
    PtyPeer peer_;
};

}  // namespace vxhost::test
