// Decoding of a reply text into the host's value buffers.
#pragma once

#include <cstdint>

#include "ReplyView.h"
#include "dll_lib.h"

// A fixed-position digit field of a reply text.
struct MAG910_DIGIT_FIELD {
    int nPos;
    int nCount;
};

// How the text of a reply is stored from the buffer address B.
struct MAG910_LAYOUT {
    void (*Decode)(LOCAL_PORT_STRUCT* pPort, const MAG910_LAYOUT& layout, const char* sData, uint16_t wBuf);
    const MAG910_DIGIT_FIELD* pFields;  // digit fields of the fixed-position layouts
    int nFields;
    int nValues;  // the most numbers stored, at B .. B + nValues - 1 of the WORD, DWORD and FLOAT buffers
};

extern const MAG910_LAYOUT kSingleLayout;  // the number of the whole text at B
extern const MAG910_LAYOUT kTimeLayout;    // hh:mm:ss at B .. B + 2
extern const MAG910_LAYOUT kDateLayout;    // dd.mm.yyyy at B .. B + 2
extern const MAG910_LAYOUT kStampLayout;   // value at B, "hh:mm dd.mm.yyyy" at B + 1 .. B + 5
extern const MAG910_LAYOUT kListLayout;    // up to ten comma-separated numbers at B .. B + 9

// The cells a read of the layout stores from B: its numbers in the WORD,
// DWORD and FLOAT buffers, the reply text in STRING at B.
void LayoutCells(const MAG910_LAYOUT& layout, uint16_t wBuf, VxMethodCells& cells);

// Decodes the reply in recvBuf by the layout of the read's command and stores
// the reply text into the STRING buffer at B; always 1.
int readDataToMemoryAll(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, const MAG910_LAYOUT& layout);
