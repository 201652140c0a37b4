// Cost of one complete poll of satec_driver (both protocol forms) against an
// in-memory host that answers every request at once: ns per poll, and the heap
// allocations the plug-in makes per poll (counter "allocs/poll", 0 in steady
// state).  The plug-in's code is linked in; the host is a handful of fixed
// buffers, so every allocation counted is the plug-in's own.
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

#include "vx_protocol.h"

namespace {

std::atomic<long> g_allocations {0};

// The device: the answer to the request of the scan method being polled.
struct BenchDevice {
    std::vector<uint8_t> reply;
    size_t next = 0;
    uint16_t words[65536] {};
    uint32_t dwords[65536] {};
    double floats[65536] {};
};
BenchDevice* g_device = nullptr;

int ReadContinue(int, unsigned char* buf, int count) {
    if (count <= 0 || g_device->next >= g_device->reply.size()) return 0;
    *buf = g_device->reply[g_device->next++];
    return 1;
}
int WriteContinue(int, const unsigned char*, int count) {
    g_device->next = 0;  // the device answers at once
    return count;
}
void Clear(int) {}
void NextLine(int) {}
int PokeWord(int, int a, unsigned short v) { return g_device->words[a & 0xFFFF] = v, 1; }
int PokeDWord(int, int a, unsigned int v) { return g_device->dwords[a & 0xFFFF] = v, 1; }
int PokeFloat(int, int a, double v) { return g_device->floats[a & 0xFFFF] = v, 1; }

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

void* MakePort(const char* option, const char* method) {
    void* port = ProtocolAlloc();
    ProtocolSetMember(port, "no", "1");
    ProtocolSetMember(port, "MAX_TIME_OUT_READ", "2");
    ProtocolSetMember(port, "sScanProtocolOption", option);
    ProtocolSetMember(port, "nScanMethodHap", "1");
    ProtocolSetMember(port, "scanMethod", method);
    ProtocolInit(port);
    return port;
}

void Poll(benchmark::State& state, const char* option, const char* method, std::vector<uint8_t> reply) {
    static BenchDevice device;
    g_device = &device;
    device.reply = std::move(reply);
    ProtocolSetProcPlcDeviceReadContinue(ReadContinue);
    ProtocolSetProcPlcDeviceWriteContinue(WriteContinue);
    ProtocolSetProcPlcDeviceClear(Clear);
    ProtocolSetProcDisplaySendCodeNextLine(NextLine);
    ProtocolSetProcDisplayRecvCodeNextLine(NextLine);
    ProtocolSetProcPokeValuePortWORD(PokeWord);
    ProtocolSetProcPokeValuePortDWORD(PokeDWord);
    ProtocolSetProcPokeValuePortFLOAT(PokeFloat);
    void* port = MakePort(option, method);
    long allocationsBefore = 0;
    long polls = 0;
    for (auto _ : state) {
        if (polls == 1) allocationsBefore = g_allocations.load();  // the first poll warms up
        unsigned char mode = 0;
        int result = ProtocolRead(port, &mode, 0);
        while (result == VX_RESULT_CONTINUE) result = ProtocolRead(port, &mode, 0);
        if (result != VX_RESULT_DONE) state.SkipWithError("the poll failed");
        ++polls;
    }
    long steady = polls > 1 ? polls - 1 : 1;
    state.counters["allocs/poll"] = static_cast<double>(g_allocations.load() - allocationsBefore) / steady;
    ProtocolUnInit(port);
    ProtocolFree(port);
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
