// Per-port state of the MAG910 driver, reached through pDriverData.
#pragma once

#include "Driver.h"
#include "MagTables.h"

struct MAG910_FORM;

struct MAG910_PRIVATE_STRUCT {
    const MAG910_FORM* pForm;              // the line form of this port, chosen once at initialisation
    const MAG910_COMMAND* pReadCommand;    // the command of the read request last sent; null before the first
};

inline MAG910_PRIVATE_STRUCT* MagPrivate(LOCAL_PORT_STRUCT* pPort) { return StateOf<MAG910_PRIVATE_STRUCT>(pPort); }
