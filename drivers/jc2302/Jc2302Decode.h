// Decoding of a checked reply into the host's value buffers.
#pragma once

#include "Jc2302Kinds.h"
#include "ReplyView.h"
#include "dll_lib.h"

// Stores the data bytes 5 .. n - 3 of the reply by the layout, value k at
// buffer address B + k through the method-typed store.  Always 1.
int readDataToMemory(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, JcLayout layout,
                     const ReplyView& reply);

// The most values a reply of the layout stores: those of MOST_DATA data bytes.
int MostValues(JcLayout layout);
