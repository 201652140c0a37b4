// Value texts of the setting writes.
#pragma once

#include <cstddef>

#include "dll_lib.h"

struct MAG910_COMMAND;

// Writes the value text of a write into sOut (room nRoom): 0, or the result of
// a refusal with its error text.
using MagWriteValueFn = int (*)(LOCAL_PORT_STRUCT* pPort, const MAG910_COMMAND& cmd, const char* sKind,
                                double dValue, char* sOut, size_t nRoom);

int ValueFixed6(LOCAL_PORT_STRUCT*, const MAG910_COMMAND&, const char*, double, char*, size_t);   // "%8.6f"
int ValueInteger(LOCAL_PORT_STRUCT*, const MAG910_COMMAND&, const char*, double, char*, size_t);  // "%1d"
int ValueUnit(LOCAL_PORT_STRUCT*, const MAG910_COMMAND&, const char*, double, char*, size_t);     // unit of the kind text
int ValueTime(LOCAL_PORT_STRUCT*, const MAG910_COMMAND&, const char*, double, char*, size_t);     // host's time
int ValueDate(LOCAL_PORT_STRUCT*, const MAG910_COMMAND&, const char*, double, char*, size_t);     // host's date
int ValueNone(LOCAL_PORT_STRUCT*, const MAG910_COMMAND&, const char*, double, char*, size_t);     // no value
