/*
 * Turns drawing calls into text: the drawing functions pass position and string to AppendItem,
 * which quotes the string and adds one item to the recording in sText. The length and format
 * arguments are ignored, so strings must be null-terminated.
 */
#include "HdcClass.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "CommaBlockString.h"
#include "Dataswap.h"

HdcClass::HdcClass() : sText(new char[HDC_TEXT_SIZE]) { sText[0] = '\0'; }

HdcClass::~HdcClass() { delete[] sText; }

void HdcClass::AppendItem(int x, int y, const char* sItemText) {
    if (sItemText == nullptr) sItemText = "";
    size_t nText = strlen(sItemText);
    // Worst case: every character is a quote and doubles, plus two enclosing quotes and the
    // terminator. Three quotes need 2*3+3 = 9 bytes.
    std::vector<char> quoted(2 * nText + 3);
    CommaBlockString::MakeBlockString(quoted.data(), static_cast<int>(quoted.size()), sItemText);

    StackChar item(HDC_TEXT_SIZE);
    int n = snprintf(item, HDC_TEXT_SIZE, "%d,%d,%s,", x, y, quoted.data());
    size_t nHave = strlen(sText);
    // snprintf returns the length it wanted, so n >= HDC_TEXT_SIZE means a cut item. A total of
    // 999 characters still leaves room for the terminator; 1000 does not.
    if (n < 0 || n >= HDC_TEXT_SIZE || nHave + static_cast<size_t>(n) >= HDC_TEXT_SIZE) return;
    memcpy(sText + nHave, item.pBuf, static_cast<size_t>(n) + 1);
}

void TextOut(HdcClass* hdc, int x, int y, const char* sText, int /*nLen*/) {
    if (hdc != nullptr) hdc->AppendItem(x, y, sText);
}

void TextOut(HdcClass* hdc, int x, int y, const char* sText, uint64_t /*nLen*/) {
    if (hdc != nullptr) hdc->AppendItem(x, y, sText);
}

int DrawText(HdcClass* hdc, const char* sText, int /*nLen*/, tagRECT* pRect, uint32_t /*uFormat*/) {
    if (hdc != nullptr && pRect != nullptr)
        hdc->AppendItem(static_cast<int>(pRect->left), static_cast<int>(pRect->top), sText);
    return 1;
}

// Writes three fields; the others keep the caller's values.
void GetTextMetrics(HdcClass* hdc, tagTEXTMETRICA* pMetrics) {
    if (hdc == nullptr || pMetrics == nullptr) return;
    pMetrics->tmHeight = hdc->nCharHeight;
    pMetrics->tmExternalLeading = 0;
    pMetrics->tmAveCharWidth = hdc->nCharWidth;
}
