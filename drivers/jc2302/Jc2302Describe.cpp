#include "Jc2302Describe.h"

#include <cstdio>

namespace {

constexpr int COLUMN_TEXT_SIZE = 80;

// A column's left edge in half character heights from x.
struct TitleColumn {
    int nOffset;
    const char* sText;
};

constexpr TitleColumn kTitles[] = {
    {0, "Destination ID,"},
    {12, "read Command,"},
    {27, "Start Address,"},
    {39, "buf address,"},
    {51, "read Size(JC-2302 Lighting Controller)"},
};

// Half the line height of the surface.
int Unit(HdcClass* hdc) {
    tagTEXTMETRICA tm {};
    GetTextMetrics(hdc, &tm);
    return static_cast<int>((tm.tmHeight + tm.tmExternalLeading) / 2);
}

void Column(HdcClass* hdc, int x, int y, const char* sText) {
    tagRECT rect {x, y, x, y};
    DrawText(hdc, sText, -1, &rect, 0);
}

}  // namespace

void Jc2302DrawTitle(HdcClass* hdc, int x, int y) {
    int u = Unit(hdc);
    for (const TitleColumn& column : kTitles) Column(hdc, x + column.nOffset * u, y, column.sText);
}

void Jc2302DrawMethod(HdcClass* hdc, int x, int y, const SCAN_METHOD_STRUCT* pMethod) {
    int u = Unit(hdc);
    char s[COLUMN_TEXT_SIZE];
    snprintf(s, sizeof s, "%s", pMethod->sStationName);
    Column(hdc, x, y, s);
    snprintf(s, sizeof s, "%s", pMethod->sDataType);
    Column(hdc, x + 12 * u, y, s);
    if (pMethod->bHexAddress != 0)
        snprintf(s, sizeof s, "%3Xh", static_cast<unsigned>(pMethod->dwReadAddress));
    else
        snprintf(s, sizeof s, "%3u", static_cast<unsigned>(pMethod->dwReadAddress));
    Column(hdc, x + 27 * u, y, s);
    snprintf(s, sizeof s, "%3d", pMethod->wBufAddress);
    Column(hdc, x + 39 * u, y, s);
    snprintf(s, sizeof s, "%3d", pMethod->wReadSize);
    Column(hdc, x + 55 * u, y, s);
}
