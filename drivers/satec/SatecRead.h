// The read cycle of one scan method.
#pragma once

#include "Driver.h"

// Send phase: the method's request in the port's form, its size kept within
// the kind's block; 2.
int SatecSendRequest(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method);
// Receive phase: collects; a complete reply is checked (frame, then content).
int SatecReceiveReply(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method);
// Stores the values of a checked reply.
int SatecStoreReply(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method);
// The cells a poll of the method stores: the form's, for its size within the kind's block.
void SatecMethodCells(const void* pForm, const SCAN_METHOD_STRUCT& method, const void* pKind, VxMethodCells& cells);
