// The read cycle of one scan method.
#pragma once

#include "Jc2302Private.h"
#include "dll_lib.h"

// With bRecvMode 0 sends the request and goes straight on receiving; else
// receives.  A complete reply is checked and decoded.
int Jc2302Read(LOCAL_PORT_STRUCT* pPort, int nScanIndex);
// Resolves the read kind of every scan method again (the table or an entry changed).
void Jc2302MethodsChanged(LOCAL_PORT_STRUCT* pPort);
