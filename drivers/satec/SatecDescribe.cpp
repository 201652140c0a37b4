/*
 * Draws the title line and, for one scan method, a row of five columns whose spacing follows the
 * height of the current font.
 */
#include "SatecDescribe.h"

#include <cstdio>

namespace {

constexpr const char* kTitle =
    "station,           type,      address,   buf address,   read size (SATEC RPT091)";
constexpr int COLUMN_TEXT_SIZE = 80;

}  // namespace

// The length passed must not exceed the characters of kTitle, so the two change together.
void SatecDrawTitle(HdcClass* hdc, int x, int y) { TextOut(hdc, x, y, kTitle, 80); }

void SatecDrawMethod(HdcClass* hdc, int x, int y, const SCAN_METHOD_STRUCT* pMethod) {
    tagTEXTMETRICA tm {};
    GetTextMetrics(hdc, &tm);
    // The column unit is half a line height: a height of 16 with no external leading gives 8,
    // which puts the type at x + 80 and the address at x + 160.
    int u = static_cast<int>((tm.tmHeight + tm.tmExternalLeading) / 2);
    char s[COLUMN_TEXT_SIZE];
    snprintf(s, sizeof s, "%3d", pMethod->wStation);
    TextOut(hdc, x, y, s, 3);
    snprintf(s, sizeof s, "%s", pMethod->sDataType);
    TextOut(hdc, x + 10 * u, y, s, 3);
    if (pMethod->bHexAddress != 0)
        snprintf(s, sizeof s, "%3Xh", static_cast<unsigned>(pMethod->dwReadAddress));
    else
        snprintf(s, sizeof s, "%3u", static_cast<unsigned>(pMethod->dwReadAddress));
    TextOut(hdc, x + 20 * u, y, s, 3);
    snprintf(s, sizeof s, "%3d", pMethod->wBufAddress);
    TextOut(hdc, x + 30 * u, y, s, 3);
    snprintf(s, sizeof s, "%3d", pMethod->wReadSize);
    TextOut(hdc, x + 40 * u, y, s, 3);
}
