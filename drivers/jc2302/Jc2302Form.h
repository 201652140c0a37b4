// The controller's two modes, normal and extended, each one record chosen once
// when the port starts: the command byte and the acceptance rule a read kind
// has in that mode, and the mode's write kinds.
#pragma once

#include <cstdint>

#include "Jc2302Kinds.h"

constexpr int WRITE_KIND_COUNT = 7;
extern const JcWriteKind kNormalWrites[WRITE_KIND_COUNT];
extern const JcWriteKind kExtendedWrites[WRITE_KIND_COUNT];

struct JC2302_FORM {
    uint8_t JcReadKind::*pReadCommand;
    JcAccept JcReadKind::*pReadAccept;
    const JcWriteKind* pWriteKinds;  // WRITE_KIND_COUNT rows in their order of test
};

extern const JC2302_FORM kJc2302Normal;
extern const JC2302_FORM kJc2302Extended;

// The write kind of a kind text: without the block flag the word and bit
// writes of the mode, with it only MOTION.  Null when nothing matches.
const JcWriteKind* getWriteCommand(const JC2302_FORM& form, const char* sKind, bool bBlock);
// "Please Input Write Command. Command = RELAY, ...": the listed names of the rows.
void WriteCommandText(const JC2302_FORM& form, char* sOut, int nRoom);
