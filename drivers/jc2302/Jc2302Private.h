// Per-port state of the JC-2302 driver, reached through pDriverData.
#pragma once

#include <cstdint>

#include "Driver.h"
#include "Jc2302Form.h"

constexpr int JC_RECV_SIZE = 3000;
constexpr int BLOCK_STORE_SIZE = 100;

struct JC2302_PRIVATE_STRUCT {
    const JC2302_FORM* pForm;      // normal or extended mode, chosen once at initialisation
    // The read kind of the read request last sent (its reply is decoded by
    // it), and the rule by which the answer to the request last sent, read or
    // write, counts as accepted.
    const JcReadKind* pReadKind;
    const JcAccept* pAccept;
    uint8_t recvData[JC_RECV_SIZE];
    int32_t nBlockCount;  // the last block write's values
    uint8_t blockData[BLOCK_STORE_SIZE];
};

inline JC2302_PRIVATE_STRUCT* Jc2302Private(LOCAL_PORT_STRUCT* pPort) { return StateOf<JC2302_PRIVATE_STRUCT>(pPort); }

// The zero-filled state of the mode; until the first request it holds the
// first read kind (RELAY), as a zero-filled record of kind numbers would.
void* NewJc2302State(LOCAL_PORT_STRUCT* pPort, const void* pForm);
