// Per-port state of the JC-2302 driver, reached through pDriverData.
#pragma once

#include <cstdint>

#include "Jc2302Form.h"
#include "dll_lib.h"

constexpr int JC_RECV_SIZE = 3000;
constexpr int BLOCK_STORE_SIZE = 100;

struct JC2302_PRIVATE_STRUCT {
    uint8_t bLenKnown;  // the length of the reply being received is taken from its byte 4
    uint8_t bExtMode;   // 1 = the controller runs in extended mode
    int32_t nCommand;   // type of the command last sent: decides acceptance and decoding
    uint8_t recvData[JC_RECV_SIZE];
    int32_t nBlockCount;  // the last block write's values
    uint8_t blockData[BLOCK_STORE_SIZE];
    const JC2302_FORM* pForm;
};

inline JC2302_PRIVATE_STRUCT* Jc2302Private(LOCAL_PORT_STRUCT* pPort) {
    return static_cast<JC2302_PRIVATE_STRUCT*>(pPort->pDriverData);
}
