// The read cycle of one scan method.
#pragma once

#include "Driver.h"

// Send phase: the request of the method's read command; result 2.  The
// command sent chooses how its reply is decoded.
int MagSendRequest(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method);
// Receive phase: collects; a complete reply is checked (error answer, station).
int MagReceiveReply(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method);
// Stores the values of a checked reply by the layout of the command sent.
int MagStoreReply(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method);
// The cells a poll of the method stores: those of its read command's layout.
void MagMethodCells(const void* pForm, const SCAN_METHOD_STRUCT& method, const void* pKind, VxMethodCells& cells);
