// An in-memory host for frame tests: scripted device bytes, recorded requests,
// line ends, device enables and value stores.  FakeHost<N> gives each test
// host its own callbacks and log, so that two plug-ins in one process can be
// told apart.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "vx_protocol.h"

namespace vxtest {

struct Store {
    char kind;  // 'W' WORD, 'D' DWORD, 'F' FLOAT, 'S' STRING, 'd' DOUBLE, 'I' INT64
    int port;
    int address;
    std::string value;
    bool operator==(const Store&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Store& s) {
    return os << s.kind << " port " << s.port << " @" << s.address << " = " << s.value;
}

inline std::string Number(double v) {
    char text[64];
    snprintf(text, sizeof text, "%.17g", v);
    return text;
}

inline std::string Hex(const unsigned char* bytes, int count) {
    std::string text;
    char byte[4];
    for (int k = 0; k < count; ++k) {
        snprintf(byte, sizeof byte, k == 0 ? "%02X" : " %02X", bytes[k]);
        text += byte;
    }
    return text;
}

struct HostLog {
    std::deque<uint8_t> reply;         // bytes the device has ready for the plug-in
    std::vector<std::string> events;  // "clear D", "send D <hex>", "sendline P", "recvline P", "enable D F"
    std::vector<std::string> sent;    // hex of every request
    std::vector<Store> stores;
    int reads = 0;                    // calls of the read callback
};

// The registration exports a host uses, taken from a linked frame or a loaded plug-in.
struct RegistrationApi {
    void (*readContinue)(VxPlcDeviceReadContinueFn);
    void (*writeContinue)(VxPlcDeviceWriteContinueFn);
    void (*clear)(VxPlcDeviceClearFn);
    void (*enable)(VxPlcDeviceEnableFn);
    void (*sendNextLine)(VxDisplaySendCodeNextLineFn);
    void (*recvNextLine)(VxDisplayRecvCodeNextLineFn);
    void (*pokeWord)(VxPokeValuePortWORDFn);
    void (*pokeDword)(VxPokeValuePortDWORDFn);
    void (*pokeFloat)(VxPokeValuePortFLOATFn);
    void (*pokeString)(VxPokeValuePortSTRINGFn);
    void (*pokeDouble)(VxPokeValuePortDOUBLEFn);
    void (*pokeInt64)(VxPokeValuePortINT64Fn);
};

template <int N>
struct FakeHost {
    static inline HostLog log;

    static void Reset() { log = HostLog {}; }
    static void Answer(std::initializer_list<uint8_t> bytes) { log.reply.insert(log.reply.end(), bytes); }

    static int Read(int, unsigned char* buf, int count) {
        ++log.reads;
        int n = 0;
        while (n < count && !log.reply.empty()) {
            buf[n++] = log.reply.front();
            log.reply.pop_front();
        }
        return n;
    }
    static int Write(int device, const unsigned char* buf, int count) {
        log.sent.push_back(Hex(buf, count));
        log.events.push_back("send " + std::to_string(device) + " " + log.sent.back());
        return count;
    }
    static void Clear(int device) { log.events.push_back("clear " + std::to_string(device)); }
    static int Enable(int device, int flag) {
        log.events.push_back("enable " + std::to_string(device) + " " + std::to_string(flag));
        return 1;
    }
    static void SendNextLine(int port) { log.events.push_back("sendline " + std::to_string(port)); }
    static void RecvNextLine(int port) { log.events.push_back("recvline " + std::to_string(port)); }

    static int PokeWord(int port, int address, unsigned short v) { return Keep('W', port, address, std::to_string(v)); }
    static int PokeDword(int port, int address, unsigned int v) { return Keep('D', port, address, std::to_string(v)); }
    static int PokeFloat(int port, int address, double v) { return Keep('F', port, address, Number(v)); }
    static int PokeString(int port, int address, const char* v) { return Keep('S', port, address, v); }
    static int PokeDouble(int port, int address, double v) { return Keep('d', port, address, Number(v)); }
    static int PokeInt64(int port, int address, long long v) { return Keep('I', port, address, std::to_string(v)); }

    static void RegisterWith(const RegistrationApi& api) {
        api.readContinue(Read);
        api.writeContinue(Write);
        api.clear(Clear);
        api.enable(Enable);
        api.sendNextLine(SendNextLine);
        api.recvNextLine(RecvNextLine);
        api.pokeWord(PokeWord);
        api.pokeDword(PokeDword);
        api.pokeFloat(PokeFloat);
        api.pokeString(PokeString);
        api.pokeDouble(PokeDouble);
        api.pokeInt64(PokeInt64);
    }

private:
    static int Keep(char kind, int port, int address, std::string value) {
        log.stores.push_back(Store {kind, port, address, std::move(value)});
        return 1;
    }
};

}  // namespace vxtest
