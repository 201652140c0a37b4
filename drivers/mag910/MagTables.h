// The meter's commands: one row per command, read and write alike.
#pragma once

#include "MagDecode.h"
#include "MagWriteValue.h"

struct MAG910_COMMAND {
    const char* sEntry;          // the letters sent, upper case
    int nCompare;                // leading characters of a kind text compared, without regard to case
    const MAG910_LAYOUT* pRead;  // reply layout; null: not a read command
    MagWriteValueFn WriteValue;  // value text of a setting; null: not a write command
};

constexpr int MAG_READ_COUNT = 47;     // indexes 0 .. 46 are the read commands, in their order of test
constexpr int MAG_READ_DEFAULT = 31;   // RFL: what a text that matches no read command reads
constexpr int MAG_WRITE_REFUSED = 51;  // nCommand after a write whose kind text matches nothing
constexpr int MAG_COMMAND_COUNT = 51;

extern const MAG910_COMMAND kMagCommands[MAG_COMMAND_COUNT];

// Index of the read command of a kind text (the first match, else RFL).
int FindReadCommand(const char* sKind);
// Index of the write command of a kind text, or -1.
int FindWriteCommand(const char* sKind);
// The refusal text of an unknown write kind, listing the write commands.
const char* WriteCommandErrorText();
