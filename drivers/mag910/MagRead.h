// The read cycle of one scan method.
#pragma once

#include "dll_lib.h"

// Send phase (bRecvMode 0): the request of the method's read command; result 2.
// Receive phase: collects bytes; checks and decodes a complete reply.
int MagRead(LOCAL_PORT_STRUCT* pPort, int nScanIndex);
// Resolves the read command of every scan method again (the table or an entry changed).
void MagMethodsChanged(LOCAL_PORT_STRUCT* pPort);
