#include "TextGetOneLine.h"

#include "Dataswap.h"

namespace {

// Characters the growable-text form reads a line through.
constexpr int kLineScratch = 10000;

}  // namespace

int TextGetOneLine(FILE* fp, char* sBuf, int nSize) {
    int nRead = 0;
    int nStored = 0;
    for (;;) {
        int c = std::fgetc(fp);
        if (c == EOF) {
            if (nRead == 0) return 0;
            break;
        }
        ++nRead;
        if (c == '\n') break;
        if (c == '\r') {
            std::fgetc(fp);  // the line feed of a CR-LF pair, or whatever follows
            break;
        }
        if (nStored < nSize - 1) sBuf[nStored++] = static_cast<char>(c);
    }
    if (nSize > 0) sBuf[nStored] = '\0';
    return 1;
}

int TextGetOneLine(FILE* fp, std::string& sLine) {
    StackChar sScratch(kLineScratch);
    sLine.clear();
    if (TextGetOneLine(fp, sScratch, kLineScratch) == 0) return 0;
    sLine = sScratch.pBuf;
    return 1;
}
