// The read cycle of one scan method.
#pragma once

#include "Driver.h"

// Send phase: the request of the method's read kind in the port's mode; the
// frame goes straight on receiving in the same call.
int Jc2302SendRequest(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method);
// Receive phase: collects into the driver's own buffer; a complete reply is
// checked (echo, block check, acceptance).
int Jc2302ReceiveReply(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method);
// Stores the values of a checked reply by the layout of the kind sent.
int Jc2302StoreReply(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method);
// The cells a poll of the method stores: as many values as its reply brings,
// in the buffer of its value type; the read size plays no part.
void Jc2302MethodCells(const void* pForm, const SCAN_METHOD_STRUCT& method, const void* pKind, VxMethodCells& cells);
