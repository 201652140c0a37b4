// The read cycle of one scan method and the reply checks that writes share.
#pragma once

#include "SatecPrivate.h"
#include "dll_lib.h"

// Send phase: builds and sends the request, prepares the receive; result 2.
int SatecSendRequest(LOCAL_PORT_STRUCT* pPort, SATEC_PRIVATE_STRUCT* pPriv, SCAN_METHOD_STRUCT* pMethod);
// Receive phase: collects bytes; checks and decodes a complete reply.
int SatecReceive(LOCAL_PORT_STRUCT* pPort, SATEC_PRIVATE_STRUCT* pPriv, SCAN_METHOD_STRUCT* pMethod);

// Checks of a complete reply in recvBuf against the station that was asked.
// 0 when it passes, else the result code (with its text where there is one).
int CheckModbusReply(LOCAL_PORT_STRUCT* pPort, int nStation);
int CheckAsciiReply(LOCAL_PORT_STRUCT* pPort, int nStation);
