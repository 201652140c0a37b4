// Operator writes: one frame per call, its answer awaited inside the call.
#pragma once

#include <cstdint>

#include "dll_lib.h"

// Word and bit writes, the address as taken (read as decimal).  Results 1, 1000,
// 1001, 2003, 2007.
int WriteWord(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char* sKind);

// The MOTION table write.  Results 1, 1000, 1001, 2003, 2006, 2007.
int WriteMotionBlock(LOCAL_PORT_STRUCT* pPort, int nStation, const uint8_t* pData, int16_t nBlockSize,
                     uint8_t cBlockType, const char* sKind);

int showBlockWriteError(LOCAL_PORT_STRUCT* pPort, int16_t nBlockSize, uint8_t cBlockType);
