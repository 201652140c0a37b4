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

extern const MAG910_COMMAND kMagCommands[];

// The read command of a kind text (the first match, else RFL).
const MAG910_COMMAND& FindReadCommand(const char* sKind);
// The write command of a kind text, or null.
const MAG910_COMMAND* FindWriteCommand(const char* sKind);
// The refusal text of an unknown write kind, listing the write commands.
const char* WriteCommandErrorText();
