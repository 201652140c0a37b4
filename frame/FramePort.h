// What the frame keeps of a started port, behind pDriverData: the driver's
// own state, the form chosen at ProtocolInit, the kind row of each scan
// method, the count of exchanges started on the line and the timer of the
// exchanges a write awaits.  Only the frame includes this.
#pragma once

#include <cstdint>
#include <vector>

#include "TimeOutClass.h"
#include "dll_lib.h"

struct FRAME_PORT {
    void* pDriver = nullptr;
    const void* pForm = nullptr;
    std::vector<const void*> kinds;  // by scan-method index
    // Every exchange started counts one; the read cycle's request notes its
    // number, so a read knows whether a write has used the line since.
    uint32_t nExchanges = 0;
    uint32_t nReadExchange = 0;
    TimeOutClass writeTimer;
};

// The frame's record of a started port; null before ProtocolInit.
inline FRAME_PORT* FramePortOf(const LOCAL_PORT_STRUCT* pPort) {
    return static_cast<FRAME_PORT*>(pPort->pDriverData);
}
