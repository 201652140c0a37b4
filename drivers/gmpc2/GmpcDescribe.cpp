/*
 * Paints the scan-method table as columns of text: GmpcDrawTitle draws the headings and
 * GmpcDrawMethod one row per call. Both measure their column unit from the device context at each
 * call, so headings and rows line up only when drawn with the same font and the same x.
 */
#include "GmpcDescribe.h"

#include <cstdio>

namespace {

constexpr int COLUMN_TEXT_SIZE = 80;
constexpr int DWORD_VALUE_TYPE = 2;  // methods storing into the DWORD buffer are drawn indented

struct TitleColumn {
    int nLeft;   // in column units
    int nWidth;
    const char* sTitle;
};
constexpr TitleColumn kTitles[] = {
    {0, 12, "Station,"},     {12, 12, "Data Type,"}, {24, 12, "Read Address,"}, {36, 12, "buf address,"},
    {48, 12, "read size"},   {60, 12, "Extra2"},     {72, 40, "Extra3 (GMPC-II)"},
};

// Half the text height is the horizontal unit, so the columns grow with the font: a height of 16
// gives a unit of 8 and makes a 12-unit column 96 wide.
int ColumnUnit(HdcClass* hdc) {
    tagTEXTMETRICA tm {};
    GetTextMetrics(hdc, &tm);
    return static_cast<int>(tm.tmHeight / 2);
}

void Column(HdcClass* hdc, int nLeft, int y, int nWidth, int nHeight, const char* sText) {
    tagRECT rect {nLeft, y, nLeft + nWidth, y + nHeight};
    DrawText(hdc, sText, -1, &rect, 0);
}

}  // namespace

void GmpcDrawTitle(HdcClass* hdc, int x, int y) {
    int u = ColumnUnit(hdc);
    for (const TitleColumn& c : kTitles) Column(hdc, x + c.nLeft * u, y, c.nWidth * u, 2 * u, c.sTitle);
}

void GmpcDrawMethod(HdcClass* hdc, int x, int y, const SCAN_METHOD_STRUCT* pMethod) {
    int u = ColumnUnit(hdc);
    // Moves the whole row half a column to the right, since each position below is taken from x.
    if (pMethod->cValueType == DWORD_VALUE_TYPE) x += 6 * u;
    char s[COLUMN_TEXT_SIZE];
    // One buffer serves all the columns, so each text must be drawn before the next is formatted;
    // a longer text is cut to 79 characters.
    snprintf(s, sizeof s, "%s", pMethod->sStationName);
    Column(hdc, x, y, 12 * u, 2 * u, s);
    snprintf(s, sizeof s, "%s", pMethod->sDataType);
    Column(hdc, x + 12 * u, y, 12 * u, 2 * u, s);
    if (pMethod->bHexAddress != 0)
        snprintf(s, sizeof s, "%3Xh", static_cast<unsigned>(pMethod->dwReadAddress));
    else
        snprintf(s, sizeof s, "%3d", static_cast<int>(pMethod->dwReadAddress));
    Column(hdc, x + 24 * u, y, 12 * u, 2 * u, s);
    snprintf(s, sizeof s, "%3d", pMethod->wBufAddress);
    Column(hdc, x + 36 * u, y, 12 * u, 2 * u, s);
    snprintf(s, sizeof s, "%3d", pMethod->wReadSize);
    Column(hdc, x + 48 * u, y, 12 * u, 2 * u, s);
    snprintf(s, sizeof s, "%3d", static_cast<int>(pMethod->dwExtra2));
    Column(hdc, x + 60 * u, y, 12 * u, 2 * u, s);
    snprintf(s, sizeof s, "%3d", static_cast<int>(pMethod->dwExtra3));
    Column(hdc, x + 74 * u, y, 12 * u, 2 * u, s);
}
