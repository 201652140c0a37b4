// Per-port state of the JC-2302 driver, reached through pDriverData.
#pragma once

#include <cstdint>

#include "Driver.h"
#include "Jc2302Form.h"

constexpr int JC_RECV_SIZE = 3000;
constexpr int BLOCK_STORE_SIZE = 100;

struct JC2302_PRIVATE_STRUCT {
    const JC2302_FORM* pForm;      // normal or extended mode, chosen once at initialisation
    // Taken when a request is sent: the read kind it asked for (null for a
    // write) and the rule by which its answer counts as accepted.
    const JcReadKind* pReadKind;
    const JcAccept* pAccept;
    // The read kind of each scan method, resolved whenever the table changes.
    METHOD_KINDS<JcReadKind, FindReadKind> readKinds;
    uint8_t recvData[JC_RECV_SIZE];
    int32_t nBlockCount;  // the last block write's values
    uint8_t blockData[BLOCK_STORE_SIZE];
};

inline JC2302_PRIVATE_STRUCT* Jc2302Private(LOCAL_PORT_STRUCT* pPort) { return StateOf<JC2302_PRIVATE_STRUCT>(pPort); }

// The zero-filled state of the mode; until the first request it holds the
// first read kind (RELAY), as a zero-filled record of kind numbers would.
void* NewJc2302State(LOCAL_PORT_STRUCT* pPort, const void* pForm);
