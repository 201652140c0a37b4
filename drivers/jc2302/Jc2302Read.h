// The read cycle of one scan method.
#pragma once

#include "Jc2302Private.h"
#include "dll_lib.h"

// With bRecvMode 0 sends the request and goes straight on receiving; else
// receives.  A complete reply is checked and decoded.
int Jc2302Read(LOCAL_PORT_STRUCT* pPort, int nScanIndex);
