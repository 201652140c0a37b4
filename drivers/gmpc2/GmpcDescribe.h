// The scan-method columns of the host's configuration display.
#pragma once

#include "HdcClass.h"
#include "dll_lib.h"

void GmpcDrawTitle(HdcClass* hdc, int x, int y);
void GmpcDrawMethod(HdcClass* hdc, int x, int y, const SCAN_METHOD_STRUCT* pMethod);
