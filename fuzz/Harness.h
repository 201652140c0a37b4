// Generic fuzz harness of a driver plug-in linked into the fuzz target: the
// kit's in-memory host, with a timed line and a clock the harness controls,
// takes from the fuzzer's input a port configuration, the device's answers (in timed pieces) and a
// sequence of host calls, drives the plug-in through its C exports and checks
// what a host can check.  A broken check prints what was seen and aborts, which
// the fuzzer records as a crash.
//
// Input layout (FuzzInput.h numbers; "choice" is one byte: below 0xE0 an entry
// of the target's list, modulo its length; from 0xE0 on a text follows):
//
//   header   u8 flags (1: no ProtocolInit, 2: no callbacks registered)
//            choice option text; u8 read time-out; u8 write time-out
//            (each (b % 16) - 1 seconds); u8 host wait step (1 + b % 250 ms);
//            u16 start of the clock within its minute (ms); u16 port number;
//            u8 scan-method count (b % 9; from 0xF0 on a text for the
//            "nScanMethodHap" value follows and eight records are read)
//   method   u8 form; below 0xF0: i8 value type, text station label, u16
//            station, choice read kind, u32 read address, u8 hex flag,
//            u16 buffer address, u16 read size, u32 extra2, u32 extra3;
//            from 0xF0 on: the "scanMethod" record as a text
//   ops      until the input ends (at most kMaxOps): u8 op (Op), then its
//            arguments as listed at each Op
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "FuzzInput.h"

namespace vxfuzz {

enum class Op : uint8_t {
    Answer,      // u8 flags (1: seal it); starts the device's answer to the next request not yet answered
    Piece,       // u16 gap (ms, % 5000), long blob; appended to the last answer
    Babble,      // u16 gap, blob pattern, u16 count (% 4096): the pattern repeated to count bytes
    Noise,       // blob: bytes already waiting on the line now
    Poll,        // u8 index (from 0xF0 on: i32 index): one read cycle from state 0 to its final result
    ReadStep,    // u8 state, i32 index: one ProtocolRead call as given
    WriteWord,   // i32 station, u32 address, value, choice write kind, u16 mode, text trailing
    WriteBit,    // i32 station, u32 address, u16 value, choice write kind, u16 mode, text trailing
    WriteBlock,  // i32 station, u32 address, choice write kind, u16 mode, text trailing, i16 size, u8 type, long blob
    Describe,    // i32 index, i16 x, i16 y, i16 char width, i16 char height
    Advance,     // u16 ms the host spends between calls
    SetMember,   // u8 key (% key count), text value, u8 flags (1: ProtocolInit again)
    Restart,     // u8 flags (1: ProtocolInit after ProtocolUnInit)
    Count
};
// A value: u8 below 0xF0 picks an entry of a table of awkward numbers, from 0xF0 on an f64 follows.

constexpr int kMaxOps = 96;

// The host's view of one structured scan method.
struct MethodConfig {
    bool known = false;  // false: configured by a raw record the host does not read
    int valueType = 0;
    unsigned station = 0;
    std::string kind;
    uint32_t address = 0;
    uint16_t bufAddress = 0;
    uint16_t readSize = 0;
};

// What the harness knows of one plug-in.
struct Target {
    std::string_view name;
    std::span<const char* const> options;
    std::span<const char* const> readKinds;
    std::span<const char* const> writeKinds;
    std::span<const int> results;  // result codes the plug-in's reads and writes may return
    int writeExchanges;            // most request/reply exchanges one write runs
    bool writesStore;              // writes may store values
    // A read that discards a frame of another exchange starts its time-out again:
    // it ends within its time-out from the last byte, not from the request.
    bool timeOutFromLastByte;
    // Some exchanges of a write (a setting page read first) use the read time-out.
    bool writeUsesReadTimeOut;
    // How many buffer addresses from the method's buffer address one read may store to.
    int (*StoreSpan)(std::string_view option, const MethodConfig& method);
    // Gives an answer the input marks for it the protocol's length field and check.
    void (*Seal)(std::string_view option, Bytes& answer);
};

// Runs one input; returns 0 (a broken check aborts).
int RunInput(const Target& target, std::span<const uint8_t> data);

}  // namespace vxfuzz
