// Decoders of the RPT091 replies into the host's value buffers.
#pragma once

#include "SatecFrame.h"
#include "dll_lib.h"

// ASCII decoders.  data holds the reply up to (not including) its checksum
// character; values are stored from the method's buffer address into the WORD,
// DWORD and FLOAT buffers.  Fixed layouts that the reply cannot hold store
// nothing and give PROTOCOL_BAD_REPLY.
int DecodeMeasurementBlock(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const ReplyView& data, int);
int DecodeSetupValue(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const ReplyView& data, int);
int DecodeStatus(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const ReplyView& data, int);
int DecodeVersion(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const ReplyView& data, int);
int DecodeClock(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const ReplyView& data, int);
int DecodeTwoBytes(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const ReplyView& data, int);
int DecodeTwoBytesAndWord(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const ReplyView& data, int);
int DecodeByteAndDoubleWords(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const ReplyView& data,
                             int);
// Lists: as many items as the reply length nRecvNeed announces, never more than
// the data holds.
int DecodeDoubleWordList(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const ReplyView& data,
                         int nRecvNeed);
int DecodeWordList(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const ReplyView& data, int nRecvNeed);
int DecodeByteList(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const ReplyView& data, int nRecvNeed);

// Modbus: the method's read size of registers (high byte first) from reply byte
// 3, each through the method-typed store.
int DecodeModbusRegisters(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const ReplyView& reply);
