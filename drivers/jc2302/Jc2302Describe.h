// Column titles and the description of one scan method.
#pragma once

#include "HdcClass.h"
#include "dll_lib.h"

void Jc2302DrawTitle(HdcClass* hdc, int x, int y);
void Jc2302DrawMethod(HdcClass* hdc, int x, int y, const SCAN_METHOD_STRUCT* pMethod);
