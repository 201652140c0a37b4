// Request builders of the kinds the read cycle serves itself.  Each writes the
// command at sendBuf[nStart] and its data after it and returns the index one
// past the last byte; the read cycle adds the length byte and the checksum.
#pragma once

#include "Driver.h"

int makeUrtuSendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart);
int makeGipamSendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart);
int makeGimac3SendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart);
int makeImc2SendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart);
int makePam2000SendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart);

// The send phase: the frame for the method's kind, sent; 2.
int GmpcSendRequest(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method);
// The receive phase: collects and checks in the kind's order.
int GmpcReceiveReply(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method);
// Decodes a checked reply by the kind's layouts.
int GmpcStoreReply(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method);
// The cells a poll of the method stores, by the kind's layouts.
void GmpcMethodCells(const void* pForm, const SCAN_METHOD_STRUCT& method, const void* pKind, VxMethodCells& cells);
