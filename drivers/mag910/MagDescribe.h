// The scan-method description columns.
#pragma once

#include "dll_lib.h"

void MagDrawTitle(HdcClass* hdc, int x, int y);
void MagDrawMethod(HdcClass* hdc, int x, int y, const SCAN_METHOD_STRUCT* pMethod);
