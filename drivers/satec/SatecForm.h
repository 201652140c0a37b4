// The two protocol forms of the RPT091, Modbus RTU and the meter's ASCII
// protocol, each one record of functions chosen once when the port starts.
#pragma once

#include <cstdint>

#include "Driver.h"
#include "Exchange.h"
#include "ReplyView.h"
#include "SatecKinds.h"
#include "dll_lib.h"

// One write as WriteWord received it, its address as the form takes it
// (SatecWriteAddress): the address of the request, or the basic-setup index
// or reset function it selects.
struct SatecWriteArgs {
    int nStation;
    uint16_t wAddress;
    double dValue;
    uint16_t wMode;
};

struct SATEC_FORM {
    // Read size of a request for the kind from the address, within the kind's block.
    uint16_t (*ClampReadSize)(const SatecKind& kind, uint16_t wAddress, uint16_t wSize);
    // Builds the read request into sendBuf; its length.
    int (*BuildRead)(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const SatecKind& kind,
                     uint16_t wSize);
    // Bytes to collect before the completeness rule can decide.
    int (*ReadReplyNeed)(uint16_t wSize);
    RecvRuleFn RecvRule;
    // Integrity of a complete frame (station, start code, terminator, checksum):
    // 0 when it passes, else the result with its text.
    int (*CheckFrame)(LOCAL_PORT_STRUCT* pPort, const ReplyView& reply, int nStation);
    // Content of an intact frame: the command it answers, an error or exception
    // reply.  0 when it is the answer to wCode.
    int (*CheckContent)(LOCAL_PORT_STRUCT* pPort, const ReplyView& reply, uint16_t wCode);
    // Adds the cells a read of wSize values stores (the size within the kind's block).
    void (*Cells)(const SCAN_METHOD_STRUCT& method, const SatecKind& kind, uint16_t wSize, VxMethodCells& cells);
    // Stores the values of a checked reply.
    int (*Decode)(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const SatecKind& kind,
                  const ReplyView& reply);

    // The address a write of the kind (null: an unknown kind) takes in this form.
    WRITE_ADDRESS (*WriteAddress)(const SatecKind* pKind, uint32_t dwAddress);
    // Builds the write request into sendBuf: 0, or the result of a refusal with its text.
    int (*BuildWrite)(LOCAL_PORT_STRUCT* pPort, const SatecKind& kind, const SatecWriteArgs& args);
    int nAckNeed;
};

extern const SATEC_FORM kSatecModbus;
extern const SATEC_FORM kSatecAscii;

// The record's address rule: the form's, for bit and word writes.
WRITE_ADDRESS SatecWriteAddress(const void* pForm, int nOperation, const char* sKind, uint32_t dwAddress);

// A request may ask for no more than the kind's block holds from the address.
uint16_t LimitToBlock(uint16_t wSize, uint16_t wAddress, uint16_t wLimit);
