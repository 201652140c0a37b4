// Column title and per-method columns of the host's configuration display.
#pragma once

#include "dll_lib.h"

void SatecDrawTitle(HdcClass* hdc, int x, int y);
void SatecDrawMethod(HdcClass* hdc, int x, int y, const SCAN_METHOD_STRUCT* pMethod);
