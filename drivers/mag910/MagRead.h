// The read cycle of one scan method.
#pragma once

#include "MagPrivate.h"
#include "dll_lib.h"

// Send phase: the request of the method's read command; result 2.
int MagSendRequest(LOCAL_PORT_STRUCT* pPort, MAG910_PRIVATE_STRUCT* pPriv, SCAN_METHOD_STRUCT* pMethod);
// Receive phase: collects bytes; checks and decodes a complete reply.
int MagReceive(LOCAL_PORT_STRUCT* pPort, MAG910_PRIVATE_STRUCT* pPriv, SCAN_METHOD_STRUCT* pMethod);
