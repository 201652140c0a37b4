#include "MagTables.h"

#include <cstring>
#include <string>
#include <strings.h>

namespace {

const MAG910_LAYOUT* const S = &kSingleLayout;

}  // namespace

// Reads first, in their order of test ("IT" before "ISR", so every text
// beginning with IT reads IT); the writes are tested in table order, which is
// also the order of the refusal's list.
const MAG910_COMMAND kMagCommands[] = {
    {"IDN", 3, S, nullptr},
    {"SCM", 3, S, ValueInteger},
    {"SFM", 3, S, ValueInteger},
    {"SPM", 3, S, ValueInteger},
    {"SSM", 3, S, ValueInteger},
    {"SIM", 3, S, ValueInteger},
    {"SCO", 3, S, ValueFixed6},
    {"SFO", 3, S, ValueFixed6},
    {"SPO", 3, S, ValueFixed6},
    {"SIO", 3, S, ValueFixed6},
    {"SPT", 3, S, ValueInteger},
    {"SFC", 3, S, ValueFixed6},
    {"SFF", 3, S, ValueFixed6},
    {"SF1", 3, S, ValueFixed6},
    {"SF2", 3, S, ValueFixed6},
    {"SHY", 3, S, ValueFixed6},
    {"FFS", 3, S, ValueInteger},
    {"FVS", 3, S, ValueInteger},
    {"FFR", 3, S, ValueInteger},
    {"FVR", 3, S, ValueInteger},
    {"FFU", 3, S, ValueUnit},
    {"FVU", 3, S, ValueUnit},
    {"FFC", 3, S, ValueFixed6},
    {"FVC", 3, S, ValueFixed6},
    {"FFD", 3, S, ValueInteger},
    {"FLF", 3, S, ValueFixed6},
    {"FTC", 3, S, ValueInteger},
    {"FIS", 3, S, ValueInteger},
    {"FCE", 3, S, ValueInteger},
    {"FTM", 3, &kTimeLayout, ValueTime},
    {"FDT", 3, &kDateLayout, ValueDate},
    {"RFL", 3, S, nullptr},
    {"RVO", 3, S, nullptr},
    {"RVP", 3, S, nullptr},
    {"RVN", 3, S, nullptr},
    {"RVA", 3, S, nullptr},
    {"RMX", 3, &kStampLayout, nullptr},
    {"RMN", 3, &kStampLayout, nullptr},
    {"RDN", 3, S, nullptr},
    {"RQN", 3, S, nullptr},
    {"RCE", 3, S, nullptr},
    {"DST", 3, S, ValueInteger},
    {"DNR", 3, S, nullptr},
    {"DPC", 3, S, nullptr},
    {"DRT", 3, S, nullptr},
    {"IT", 2, S, nullptr},
    {"ISR", 3, &kListLayout, nullptr},
    {"CLRAV", 5, nullptr, ValueNone},
    {"CLRMM", 5, nullptr, ValueNone},
    {"DCLR", 4, nullptr, ValueNone},
    {"WEP", 3, nullptr, ValueNone},
};

namespace {

constexpr const char* READ_DEFAULT = "RFL";  // what a text that matches no read command reads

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

const MAG910_COMMAND& FindReadCommand(const char* sKind) {
    const MAG910_COMMAND* pDefault = nullptr;
    for (const MAG910_COMMAND& cmd : kMagCommands) {
        if (cmd.pRead == nullptr) continue;
        if (Matches(sKind, cmd)) return cmd;
        if (strcmp(cmd.sEntry, READ_DEFAULT) == 0) pDefault = &cmd;
    }
    return *pDefault;
}

const MAG910_COMMAND* FindWriteCommand(const char* sKind) {
    for (const MAG910_COMMAND& cmd : kMagCommands)
        if (cmd.WriteValue != nullptr && Matches(sKind, cmd)) return &cmd;
    return nullptr;
}

const char* WriteCommandErrorText() {
    static const std::string sText = BuildWriteCommandErrorText();
    return sText.c_str();
}
