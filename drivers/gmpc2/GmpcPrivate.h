// Per-port state of the GMPC-II driver, reached through pDriverData.  The
// work project directory shared by every port of the plug-in is sDirWork
// (TotalCfg9.h).
#pragma once

#include <cstdint>
#include <vector>

#include "Driver.h"
#include "GmpcKinds.h"
#include "TimeOutClass.h"

constexpr int GIMAC3_SETTING_COUNT = 10;
constexpr int IMC2_SETTING_SIZE = 20;
constexpr int WDC3000_SETTING_COUNT = 3;
constexpr int PANEL_SETTING_COUNT = 12;

struct GMPC_PRIVATE_STRUCT {
    float fGimac3Setting[GIMAC3_SETTING_COUNT];   // GIMAC3 setting page cache
    uint8_t byImc2Setting[IMC2_SETTING_SIZE];     // IMC2 setting page bytes, as last read
    int32_t nImc2SettingLen;                      // valid bytes in byImc2Setting
    float fWdc3000Setting[WDC3000_SETTING_COUNT]; // WDC3000 float setting page cache
    int32_t nPanelSetting[PANEL_SETTING_COUNT];   // DPR / WDC3000 setting pages, WDC3000 report parameters
    // Restarted with each read request: however many foreign frames are
    // dropped, a read ends with 1001 once twice its read time-out has passed.
    TimeOutClass requestTimer;
};

inline GMPC_PRIVATE_STRUCT* GmpcPrivate(LOCAL_PORT_STRUCT* pPort) { return StateOf<GMPC_PRIVATE_STRUCT>(pPort); }
