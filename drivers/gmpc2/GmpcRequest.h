// Request builders of the kinds the read cycle serves itself.  Each writes the
// command at sendBuf[nStart] and its data after it and returns the index one
// past the last byte; the read cycle adds the length byte and the checksum.
#pragma once

#include "dll_lib.h"

int makeUrtuSendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart);
int makeGipamSendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart);
int makeGimac3SendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart);
int makeImc2SendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart);
int makePam2000SendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart);

// The send phase: the frame for the method's kind, sent; bRecvMode = 1; 2.
int GmpcSendRequest(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod);
// The receive phase: collects, checks in the kind's order and decodes.
int GmpcReceive(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod);
// Resolves the kind of every scan method again (the table or an entry changed).
void GmpcMethodsChanged(LOCAL_PORT_STRUCT* pPort);
