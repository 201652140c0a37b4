#include "SatecKinds.h"

#include <cstring>
#include <strings.h>

#include "SatecDecode.h"
#include "SatecWrite.h"

namespace {

using F = AsciiReadForm;

// Kinds in their order of test.  CLEAR and RESET exist only as writes, ESR
// only as a read.  Because of the compared lengths any read text beginning
// with "RE" reads RELAY, "ALARM" matches only itself (its terminating zero is
// compared), and "DIRECT" is tested before "DI".
constexpr SatecKind kKinds[] = {
    // entry      read write read   write  ASCII   Modbus  ASCII      ASCII ASCII Modbus  ASCII
    //            cmp  cmp   code   code   offset  base    form       limit cap   limit   layout
    // (then the write check, the ASCII write data, answered, address selects)
    {"DATA",      4, 0, '0',   0,     0,      0x0100, F::Plain,   0,   0,  53,  &kMeasurementBlock, nullptr, nullptr, true, false},
    {"SETUP",     5, 5, '1',   '2',   0,      0x0900, F::Setup,   0,   0,  15,  &kSetupValue, CheckSetup, SetupData, true, true},
    {"CLEAR",     0, 5, 0,     '4',   0,      0x0D4C, F::Plain,   0,   0,  0,   nullptr, CheckClear, ClearData, true, true},
    {"RESET",     0, 5, 0,     '8',   0,      0x0A00, F::Plain,   0,   0,  0,   nullptr, nullptr, NoData, false, false},
    {"STATUS",    6, 0, '3',   0,     0,      0x0A00, F::Plain,   0,   0,  8,   &kStatus, nullptr, nullptr, true, false},
    {"VER",       3, 0, '9',   0,     0,      0x0A05, F::Plain,   0,   0,  3,   &kVersion, nullptr, nullptr, true, false},
    {"DIRECT",    6, 6, 'A',   'a',   0,      0,      F::Address, 0,   30, 0,   &kDoubleWordList, nullptr, DoubleWordData, true, false},
    {"AO",        2, 0, 'B',   0,     0,      0x0C4C, F::Byte,    0,   0,  48,  &kByteAndDoubleWords, nullptr, nullptr, true, false},
    {"ACH",       3, 0, 'C',   0,     0,      0x0C7C, F::Byte,    0,   0,  42,  &kByteAndDoubleWords, nullptr, nullptr, true, false},
    {"DI",        2, 2, 'D',   'd',   0,      0x0CDC, F::Byte,    0,   0,  4,   &kTwoBytes, nullptr, DigitalOutData, true, false},
    {"PULSE",     5, 5, 'G',   'g',   0,      0x0B4C, F::Byte,    0,   0,  4,   &kTwoBytesAndWord, nullptr, PulseData, true, false},
    {"RTC",       3, 3, 'S',   'T',   0,      0x1100, F::Plain,   0,   0,  7,   &kClock, nullptr, ClockData, true, false},
    {"VARIABLE",  7, 7, 'X',   'x',   0,      0,      F::Address, 0,   61, 0,   &kByteList, nullptr, VariableData, true, false},
    {"RELAY",     2, 5, 0x158, 0x178, 0x8400, 0x0CAC, F::Address, 2,   61, 2,   &kWordList, nullptr, WordData, true, false},
    {"DEFINE",    6, 6, 0x141, 0x161, 0x8000, 0,      F::Address, 120, 30, 120, &kDoubleWordList, nullptr, DoubleWordData, true, false},
    {"MAP",       3, 3, 0x258, 0x278, 0x8100, 0x0078, F::Address, 120, 61, 120, &kWordList, nullptr, WordData, true, false},
    {"ALARM",     6, 6, 0x241, 0x261, 0x8200, 0x0A10, F::Address, 96,  30, 128, &kDoubleWordList, nullptr, DoubleWordData, true, false},
    {"COMM",      4, 4, 0x358, 0x378, 0x8500, 0x0928, F::Address, 5,   61, 5,   &kWordList, nullptr, WordData, true, false},
    {"OPTION",    6, 6, 0x458, 0x478, 0x7F00, 0x0A06, F::Address, 2,   61, 2,   &kWordList, nullptr, WordData, true, false},
    {"ESR",       3, 0, 0x558, 0,     0x7D00, 0x0D7C, F::Address, 4,   61, 24,  &kWordList, nullptr, nullptr, true, false},
    {"ASR",       3, 3, 0x658, 0x678, 0x7E00, 0x0D92, F::Address, 2,   61, 2,   &kWordList, nullptr, WordData, true, false},
};

bool Matches(const char* sKind, const char* sEntry, uint8_t nCompare) {
    return nCompare != 0 && strncasecmp(sKind, sEntry, nCompare) == 0;
}

}  // namespace

const char* const setup_id[SETUP_ID_COUNT] = {"W40", "U14", "I17", "D11", "F47", "C12",
                                              "S41", "R42", "Q51", "Q52", "Q53"};

const SatecKind& FindReadKind(const char* sKind) {
    if (sKind != nullptr)
        for (const SatecKind& kind : kKinds)
            if (Matches(sKind, kind.sEntry, kind.nReadCompare)) return kind;
    return kKinds[0];
}

const SatecKind* FindWriteKind(const char* sKind) {
    if (sKind == nullptr) return nullptr;
    for (const SatecKind& kind : kKinds)
        if (Matches(sKind, kind.sEntry, kind.nWriteCompare)) return &kind;
    return nullptr;
}

int WriteKindNames(const char** psNames, int nRoom) {
    int n = 0;
    for (const SatecKind& kind : kKinds) {
        if (kind.nWriteCompare == 0 || n >= nRoom) continue;
        int k = n++;
        while (k > 0 && strcmp(psNames[k - 1], kind.sEntry) > 0) {
            psNames[k] = psNames[k - 1];
            --k;
        }
        psNames[k] = kind.sEntry;
    }
    return n;
}
