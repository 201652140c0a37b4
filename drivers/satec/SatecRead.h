// The read cycle of one scan method.
#pragma once

#include "SatecPrivate.h"
#include "dll_lib.h"

// One step of the read cycle: the send phase with bRecvMode 0, else the receive
// phase, which checks and decodes a complete reply.
int SatecRead(LOCAL_PORT_STRUCT* pPort, int nScanIndex);
