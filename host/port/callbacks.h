// The host's side of the plug-in callbacks.  The callbacks carry no user
// pointer, only the device or port number (the "no" key), so every port
// registers itself here under its number and the plain callback functions
// dispatch to it.
#pragma once

#include <cstdint>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "buffers.h"
#include "line.h"
#include "loader.h"

namespace vxhost {

// What a port offers the callbacks: its line, through these calls, and its
// value buffers, which it holds here so that a store (a plug-in makes one for
// every value of every poll) reaches them without a virtual call.
class PortEndpoint {
public:
    explicit PortEndpoint(const BufferSizes& sizes) : buffers_(sizes) {}
    virtual ~PortEndpoint() = default;
    // Received bytes.  A plug-in takes its reply one byte per call: while the
    // port has said that its line's bytes want nothing but handing out (no
    // trace gathers them), a buffered byte comes from here without a virtual
    // call; anything else goes to the port.
    int readInput(std::span<std::uint8_t> out) {
        if (out.size() == 1 && takePlainByte(out[0])) return 1;
        return readFromPort(out);
    }
    bool takePlainByte(std::uint8_t& out) { return plainLine_ != nullptr && plainLine_->takeByte(out); }
    virtual int writeOutput(std::span<const std::uint8_t> bytes) = 0;
    virtual void clearInput() = 0;
    virtual void endSentLine() = 0;
    virtual void endReceivedLine() = 0;
    ValueBuffers& buffers() { return buffers_; }

protected:
    void setPlainLine(SerialLine* line) { plainLine_ = line; }
    virtual int readFromPort(std::span<std::uint8_t> out) = 0;

private:
    ValueBuffers buffers_;
    SerialLine* plainLine_ = nullptr;
};

class PortRegistry {
public:
    static PortRegistry& instance() {
        static PortRegistry registry;
        return registry;
    }

    // Throws std::invalid_argument when the number is taken.
    void add(int number, PortEndpoint& endpoint);
    void remove(int number, const PortEndpoint& endpoint);
    // Each port runs on its own thread and its callbacks name it on every
    // received byte: the thread remembers its last lookup, so the lock is
    // taken only when the ports change or the thread serves another port.
    PortEndpoint* find(int number) const {
        const Remembered& last = remembered();
        if (last.registry == this && last.number == number &&
            last.generation == generation_.load(std::memory_order_acquire))
            return last.endpoint;
        return findLocked(number);
    }
    // The port this thread looked up last, when it is `number` and the ports
    // have not changed since; else null (find() then knows).  No lock and no
    // look at the registry's own initialisation: the callbacks' usual path.
    static PortEndpoint* remembered(int number) {
        const Remembered& last = remembered();
        if (last.registry != nullptr && last.number == number &&
            last.generation == last.registry->generation_.load(std::memory_order_acquire))
            return last.endpoint;
        return nullptr;
    }

private:
    struct Remembered {
        const PortRegistry* registry = nullptr;
        std::uint64_t generation = 0;
        int number = 0;
        PortEndpoint* endpoint = nullptr;
    };
    static Remembered& remembered() {
        thread_local Remembered last;
        return last;
    }
    PortEndpoint* findLocked(int number) const;

    mutable std::shared_mutex mutex_;
    std::map<int, PortEndpoint*> ports_;
    // Bumped by every add and remove: a thread's remembered lookup is good
    // while the generation it was made in lasts.
    std::atomic<std::uint64_t> generation_ {1};
};

// Registers every host callback with the plug-in (before any port of it exists).
void registerHostCallbacks(const PluginApi& api);

// The small tag store behind "ProtocolGetTagValueString" / "ProtocolSetTagValueDouble".
class TagStore {
public:
    static TagStore& instance();
    void set(std::string_view tag, double value);
    bool get(std::string_view tag, std::string& out) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> tags_;
};

}  // namespace vxhost
