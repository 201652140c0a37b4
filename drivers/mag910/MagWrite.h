// Setting writes: one command with its value text, and the meter's answer line.
#pragma once

#include "dll_lib.h"

// Sends the write command of the kind text and waits for the answer, at most
// nMaxTimeOutWrite seconds: 1, 1001, 2003, 2006 (a value the command cannot
// carry) or 2007 (unknown kind text, wrong station in the answer).
int WriteData(LOCAL_PORT_STRUCT* pPort, int nStation, const char* sKind, double dValue);
