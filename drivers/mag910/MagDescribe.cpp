/*
 * Draws the heading and the line of one scan method in five columns. Both functions measure the
 * font first and multiply the edges in kColumns by half the line height, so the layout grows with
 * the font. Each column's rectangle ends where the next one starts. Nothing is kept between calls;
 * heading and values line up through the shared table.
 */
#include "MagDescribe.h"

#include <cstdio>

namespace {

constexpr int COLUMN_TEXT_SIZE = 80;

// A column: its left edge in units of half the character height.
struct MagColumn {
    const char* sTitle;
    // Title and value have separate edges, which differ in the last column: the long title starts
    // at 51, its value at 55.
    int nTitleAt;
    int nMethodAt;
};

constexpr MagColumn kColumns[] = {
    {"Station,", 0, 0},
    {"read Command,", 12, 12},
    {"start address,", 27, 27},
    {"buf address,", 39, 39},
    {"read Size(Spirax Sarco Mag910 Flow Meter)", 51, 55},
};
constexpr int COLUMN_COUNT = static_cast<int>(sizeof kColumns / sizeof kColumns[0]);

// Also fills tm, whose height DrawColumn needs, so it must run before any column is drawn. A
// height of 15 with leading 1 gives 8, which puts the edge at 12 units 96 to the right of x.
int Unit(HdcClass* hdc, tagTEXTMETRICA& tm) {
    GetTextMetrics(hdc, &tm);
    return static_cast<int>((tm.tmHeight + tm.tmExternalLeading) / 2);
}

// Each text at its column's left edge and the line's top; the last column
// without the single-line flag.
void DrawColumn(HdcClass* hdc, const tagTEXTMETRICA& tm, int x, int y, int nLeft, int nRight, const char* sText,
                bool bLast) {
    tagRECT rc {x + nLeft, y, x + nRight, y + tm.tmHeight};
    DrawText(hdc, sText, -1, &rc, bLast ? 0u : 1u);
}

}  // namespace

void MagDrawTitle(HdcClass* hdc, int x, int y) {
    tagTEXTMETRICA tm {};
    int u = Unit(hdc, tm);
    for (int k = 0; k < COLUMN_COUNT; ++k) {
        // The last column has no successor to end at and gets 12 units, here 51 to 63.
        int nRight = k + 1 < COLUMN_COUNT ? kColumns[k + 1].nTitleAt : kColumns[k].nTitleAt + 12;
        DrawColumn(hdc, tm, x, y, kColumns[k].nTitleAt * u, nRight * u, kColumns[k].sTitle, k + 1 == COLUMN_COUNT);
    }
}

void MagDrawMethod(HdcClass* hdc, int x, int y, const SCAN_METHOD_STRUCT* pMethod) {
    tagTEXTMETRICA tm {};
    int u = Unit(hdc, tm);
    // Each text has its own 80-byte row; snprintf cuts a longer name to 79 characters and still
    // terminates it.
    char sText[COLUMN_COUNT][COLUMN_TEXT_SIZE];
    snprintf(sText[0], COLUMN_TEXT_SIZE, "%s", pMethod->sStationName);
    snprintf(sText[1], COLUMN_TEXT_SIZE, "%s", pMethod->sDataType);
    // Address 26 appears as " 1Ah" in hexadecimal and as " 26" in decimal.
    if (pMethod->bHexAddress != 0)
        snprintf(sText[2], COLUMN_TEXT_SIZE, "%3Xh", static_cast<unsigned>(pMethod->dwReadAddress));
    else
        snprintf(sText[2], COLUMN_TEXT_SIZE, "%3d", static_cast<int>(pMethod->dwReadAddress));
    snprintf(sText[3], COLUMN_TEXT_SIZE, "%3d", pMethod->wBufAddress);
    snprintf(sText[4], COLUMN_TEXT_SIZE, "%3d", pMethod->wReadSize);
    for (int k = 0; k < COLUMN_COUNT; ++k) {
        int nRight = k + 1 < COLUMN_COUNT ? kColumns[k + 1].nMethodAt : kColumns[k].nMethodAt + 12;
        DrawColumn(hdc, tm, x, y, kColumns[k].nMethodAt * u, nRight * u, sText[k], k + 1 == COLUMN_COUNT);
    }
}
