// Cost of one complete poll of satec_driver (both protocol forms) against the
// kit's in-memory host answering every request at once: ns per poll, and the
// heap allocations the plug-in makes per poll (counter "allocs/poll", 0 in
// steady state).  The plug-in's code is linked in.
//
//   vxplugin_poll_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "LinkedPlugin.h"
#include "PluginHost.h"
#include "vx_protocol.h"

namespace {

std::atomic<long> g_allocations {0};

uint16_t Crc(const std::vector<uint8_t>& b) {
    uint16_t crc = 0xFFFF;
    for (uint8_t x : b) {
        crc ^= x;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

std::vector<uint8_t> ModbusReply(int registers) {
    std::vector<uint8_t> b {1, 3, static_cast<uint8_t>(2 * registers)};
    for (int k = 0; k < registers; ++k) {
        b.push_back(static_cast<uint8_t>(k >> 8));
        b.push_back(static_cast<uint8_t>(k * 7));
    }
    uint16_t crc = Crc(b);
    b.push_back(static_cast<uint8_t>(crc));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    return b;
}

// The meter's 47-field measurement block as an ASCII reply frame.
std::vector<uint8_t> AsciiDataReply() {
    const int widths[] = {4, 4, 4, 5, 5, 5, 6, 6, 6, 4, 4, 4, 6, 4, 6, 5, 4, 6, 6, 6, 6, 6, 6, 6,
                          6, 6, 6, 6, 5, 5, 5, 2, 6, 6, 4, 4, 4, 4, 4, 4, 8, 6, 6, 4, 4, 4, 4};
    std::string data;
    for (int w : widths) data += std::string(static_cast<size_t>(w) - 1, ' ') + "7";
    std::string body = std::to_string(data.size() + 6);
    while (body.size() < 3) body = "0" + body;
    body += "010" + data;
    unsigned sum = 0;
    for (unsigned char c : body) sum = (sum + c + 65536 - 34) % 65536;
    std::string frame = "!" + body + static_cast<char>(sum % 92 + 34) + "\r\n";
    return std::vector<uint8_t>(frame.begin(), frame.end());
}

// The kit's in-memory host keeping nothing of the stores; the device
// answers every request at once with the reply.  After the first poll it
// allocates nothing, so every allocation counted is the plug-in's own.
void Poll(benchmark::State& state, const char* option, const char* method, std::vector<uint8_t> reply) {
    vxtest::PluginHost host(vxtest::LinkedSymbol);
    host.SetRecording(vxtest::Recording {.events = false, .buffers = false, .storeLog = false});
    host.Script().KeepFrames(false);
    host.SetAnswer([&](int device, std::span<const uint8_t>) { host.QueueInput(device, std::span<const uint8_t>(reply)); });
    void* port = host.CreatePort({{"no", "1"},
                                  {"MAX_TIME_OUT_READ", "2"},
                                  {"sScanProtocolOption", option},
                                  {"nScanMethodHap", "1"},
                                  {"scanMethod", method}});
    long allocationsBefore = 0;
    long polls = 0;
    for (auto _ : state) {
        if (polls == 1) allocationsBefore = g_allocations.load();  // the first poll warms up
        if (host.RunRead(port, 0).result != VX_RESULT_DONE) state.SkipWithError("the poll failed");
        ++polls;
    }
    long steady = polls > 1 ? polls - 1 : 1;
    state.counters["allocs/poll"] = static_cast<double>(g_allocations.load() - allocationsBefore) / steady;
}

void ModbusData53(benchmark::State& state) { Poll(state, "1", "0,0,m,1,0,DATA,0,0,0,53,0,0,0", ModbusReply(53)); }
void AsciiData47(benchmark::State& state) { Poll(state, "", "0,0,m,1,0,DATA,0,0,0,47,0,0,0", AsciiDataReply()); }

BENCHMARK(ModbusData53);
BENCHMARK(AsciiData47);

}  // namespace

// Every allocation of the program is counted.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

BENCHMARK_MAIN();
