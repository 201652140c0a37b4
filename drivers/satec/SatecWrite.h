// Operator writes: one request per call in the port's protocol form, with its
// acknowledgement awaited inside the call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SatecForm.h"
#include "SatecKinds.h"
#include "dll_lib.h"

// Builds, sends and acknowledges one write.  Results: 1, 1000, 1001, 2003, 2006.
int WriteWord(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char* sKind,
              uint16_t wMode);

// Parameter checks and ASCII request data of the write commands (rows of the kind table).
int CheckSetup(LOCAL_PORT_STRUCT* pPort, const SatecWriteArgs& args);
int CheckClear(LOCAL_PORT_STRUCT* pPort, const SatecWriteArgs& args);
int SetupData(LOCAL_PORT_STRUCT* pPort, const SatecKind& kind, const SatecWriteArgs& args, char* sData, size_t nRoom);
int ClearData(LOCAL_PORT_STRUCT* pPort, const SatecKind& kind, const SatecWriteArgs& args, char* sData, size_t nRoom);
int NoData(LOCAL_PORT_STRUCT* pPort, const SatecKind& kind, const SatecWriteArgs& args, char* sData, size_t nRoom);
int DoubleWordData(LOCAL_PORT_STRUCT* pPort, const SatecKind& kind, const SatecWriteArgs& args, char* sData,
                   size_t nRoom);
int WordData(LOCAL_PORT_STRUCT* pPort, const SatecKind& kind, const SatecWriteArgs& args, char* sData, size_t nRoom);
int VariableData(LOCAL_PORT_STRUCT* pPort, const SatecKind& kind, const SatecWriteArgs& args, char* sData,
                 size_t nRoom);
int DigitalOutData(LOCAL_PORT_STRUCT* pPort, const SatecKind& kind, const SatecWriteArgs& args, char* sData,
                   size_t nRoom);
int PulseData(LOCAL_PORT_STRUCT* pPort, const SatecKind& kind, const SatecWriteArgs& args, char* sData, size_t nRoom);
int ClockData(LOCAL_PORT_STRUCT* pPort, const SatecKind& kind, const SatecWriteArgs& args, char* sData, size_t nRoom);
