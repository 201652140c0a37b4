#include "MagTables.h"

#include <string>
#include <strings.h>

namespace {

const MAG910_LAYOUT* const S = &kSingleLayout;

}  // namespace

const MAG910_COMMAND kMagCommands[MAG_COMMAND_COUNT] = {
    {"IDN", 3, S, nullptr},             // 0
    {"SCM", 3, S, ValueInteger},        // 1
    {"SFM", 3, S, ValueInteger},        // 2
    {"SPM", 3, S, ValueInteger},        // 3
    {"SSM", 3, S, ValueInteger},        // 4
    {"SIM", 3, S, ValueInteger},        // 5
    {"SCO", 3, S, ValueFixed6},         // 6
    {"SFO", 3, S, ValueFixed6},         // 7
    {"SPO", 3, S, ValueFixed6},         // 8
    {"SIO", 3, S, ValueFixed6},         // 9
    {"SPT", 3, S, ValueInteger},        // 10
    {"SFC", 3, S, ValueFixed6},         // 11
    {"SFF", 3, S, ValueFixed6},         // 12
    {"SF1", 3, S, ValueFixed6},         // 13
    {"SF2", 3, S, ValueFixed6},         // 14
    {"SHY", 3, S, ValueFixed6},         // 15
    {"FFS", 3, S, ValueInteger},        // 16
    {"FVS", 3, S, ValueInteger},        // 17
    {"FFR", 3, S, ValueInteger},        // 18
    {"FVR", 3, S, ValueInteger},        // 19
    {"FFU", 3, S, ValueUnit},           // 20
    {"FVU", 3, S, ValueUnit},           // 21
    {"FFC", 3, S, ValueFixed6},         // 22
    {"FVC", 3, S, ValueFixed6},         // 23
    {"FFD", 3, S, ValueInteger},        // 24
    {"FLF", 3, S, ValueFixed6},         // 25
    {"FTC", 3, S, ValueInteger},        // 26
    {"FIS", 3, S, ValueInteger},        // 27
    {"FCE", 3, S, ValueInteger},        // 28
    {"FTM", 3, &kTimeLayout, ValueTime},  // 29
    {"FDT", 3, &kDateLayout, ValueDate},  // 30
    {"RFL", 3, S, nullptr},             // 31
    {"RVO", 3, S, nullptr},             // 32
    {"RVP", 3, S, nullptr},             // 33
    {"RVN", 3, S, nullptr},             // 34
    {"RVA", 3, S, nullptr},             // 35
    {"RMX", 3, &kStampLayout, nullptr},  // 36
    {"RMN", 3, &kStampLayout, nullptr},  // 37
    {"RDN", 3, S, nullptr},             // 38
    {"RQN", 3, S, nullptr},             // 39
    {"RCE", 3, S, nullptr},             // 40
    {"DST", 3, S, ValueInteger},        // 41
    {"DNR", 3, S, nullptr},             // 42
    {"DPC", 3, S, nullptr},             // 43
    {"DRT", 3, S, nullptr},             // 44
    {"IT", 2, S, nullptr},              // 45: before ISR, so every text beginning with IT reads IT
    {"ISR", 3, &kListLayout, nullptr},  // 46
    {"CLRAV", 5, nullptr, ValueNone},   // 47
    {"CLRMM", 5, nullptr, ValueNone},   // 48
    {"DCLR", 4, nullptr, ValueNone},    // 49
    {"WEP", 3, nullptr, ValueNone},     // 50
};

namespace {

// The order in which a write kind text is tested.
constexpr int kWriteOrder[] = {47, 48, 49, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                               16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 41, 50};

bool Matches(const char* sKind, const MAG910_COMMAND& cmd) {
    return sKind != nullptr && strncasecmp(sKind, cmd.sEntry, static_cast<size_t>(cmd.nCompare)) == 0;
}

// The refusal lists the write commands in table order, nine, eighteen and the
// rest to a line.
std::string BuildWriteCommandErrorText() {
    std::string s = "Write Command Error. Write Command=";
    int nListed = 0;
    for (const MAG910_COMMAND& cmd : kMagCommands) {
        if (cmd.WriteValue == nullptr) continue;
        if (nListed > 0) s += (nListed == 9 || nListed == 27) ? ",\n" : ",";
        s += cmd.sEntry;
        ++nListed;
    }
    return s;
}

}  // namespace

int FindReadCommand(const char* sKind) {
    for (int k = 0; k < MAG_READ_COUNT; ++k)
        if (Matches(sKind, kMagCommands[k])) return k;
    return MAG_READ_DEFAULT;
}

int FindWriteCommand(const char* sKind) {
    for (int k : kWriteOrder)
        if (Matches(sKind, kMagCommands[k])) return k;
    return -1;
}

const char* WriteCommandErrorText() {
    static const std::string sText = BuildWriteCommandErrorText();
    return sText.c_str();
}
