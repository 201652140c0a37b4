// What the plug-in's callbacks reach on a port: the line and the trace.
#include "port.h"

namespace vxhost {

int Port::readFromPort(std::span<std::uint8_t> out) {
    std::size_t n = keeper_.line().read(out, writing_ ? kWriteReadWait : std::chrono::milliseconds {});
    trace_.received(out.first(n));
    return static_cast<int>(n);
}

int Port::writeOutput(std::span<const std::uint8_t> bytes) {
    std::size_t n = keeper_.line().write(bytes);
    trace_.sent(bytes.first(n));
    return static_cast<int>(n);
}

void Port::clearInput() { trace_.dropped(keeper_.line().clearInput()); }

void Port::endSentLine() { trace_.endSent(); }
void Port::endReceivedLine() { trace_.endReceived(); }

}  // namespace vxhost
