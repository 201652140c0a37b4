// Text surface that records drawing calls as positioned text items
// ("x,y,\"text\"," each) for the host, which does the drawing.
#pragma once

#include <cstdint>

constexpr int HDC_TEXT_SIZE = 1000;

class HdcClass {
public:
    HdcClass();
    ~HdcClass();
    HdcClass(const HdcClass&) = delete;
    HdcClass& operator=(const HdcClass&) = delete;

    // Appends one item; an item that would take the recording to HDC_TEXT_SIZE
    // characters or more is dropped, so the text stays valid and terminated.
    void AppendItem(int x, int y, const char* sItemText);

    char* sText;
    int32_t nCharWidth = 0;
    int32_t nCharHeight = 0;
};

struct tagRECT {
    int64_t left;
    int64_t top;
    int64_t right;
    int64_t bottom;
};

struct tagTEXTMETRICA {
    int64_t tmHeight;
    int64_t tmAscent;
    int64_t tmDescent;
    int64_t tmInternalLeading;
    int64_t tmExternalLeading;
    int64_t tmAveCharWidth;
    int64_t tmMaxCharWidth;
    int64_t tmWeight;
    int64_t tmOverhang;
    int64_t tmDigitizedAspectX;
    int64_t tmDigitizedAspectY;
    int64_t tmFirstChar;
    int64_t tmLastChar;
    int64_t tmDefaultChar;
    int64_t tmBreakChar;
    int64_t tmItalic;
    int64_t tmUnderlined;
    int64_t tmStruckOut;
    int64_t tmPitchAndFamily;
    int64_t tmCharSet;
};

void TextOut(HdcClass* hdc, int x, int y, const char* sText, int nLen);
void TextOut(HdcClass* hdc, int x, int y, const char* sText, uint64_t nLen);
int DrawText(HdcClass* hdc, const char* sText, int nLen, tagRECT* pRect, uint32_t uFormat);
void GetTextMetrics(HdcClass* hdc, tagTEXTMETRICA* pMetrics);
