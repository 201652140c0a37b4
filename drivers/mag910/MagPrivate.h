// Per-port state of the MAG910 driver, reached through pDriverData.
#pragma once

#include <cstdint>

#include "dll_lib.h"

struct MAG910_FORM;

struct MAG910_PRIVATE_STRUCT {
    uint8_t bNoStation;         // 1 = requests carry no station; 0 = station mode
    int32_t nCommand;           // index of the command last sent (read or write table), 51 after a refused write
    const MAG910_FORM* pForm;   // the line form of this port, chosen once at initialisation
    int32_t nReadCommand;       // command of the read waiting for its reply; -1 once a write has used the line
};

inline MAG910_PRIVATE_STRUCT* MagPrivate(LOCAL_PORT_STRUCT* pPort) {
    return static_cast<MAG910_PRIVATE_STRUCT*>(pPort->pDriverData);
}
