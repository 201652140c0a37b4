/*
 * Splits a private copy of a text into fields, one per call, and converts each to text or a
 * number. The readers share the position nPos, so the order of calls decides which field each one
 * gets. NextField finds the limits of a field and moves on; GetString copies it out, and the
 * numeric readers convert a bounded copy. MakeBlockString works the other way and builds a quoted
 * field without touching any reader.
 */
#include "CommaBlockString.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "LinuxLib.h"

// Lower-case letters count as 0 here, so callers that accept them must convert to upper case
// first.
unsigned HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return 0;
}

CommaBlockString::CommaBlockString(const char* sText) {
    if (sText != nullptr) Set(sText);
}

CommaBlockString::~CommaBlockString() { delete[] pData; }

// A null pointer becomes an empty text with a buffer of its own, unlike construction from null,
// which leaves pData null. The separator is not reset.
void CommaBlockString::Set(const char* sText) {
    delete[] pData;
    pData = nullptr;
    nPos = 0;
    nLen = 0;
    if (sText == nullptr) sText = "";
    size_t n = strlen(sText);
    pData = new char[n + 1];
    memcpy(pData, sText, n + 1);
    nLen = static_cast<int32_t>(n);
}

// Returns false only when nothing is left to read; an empty field gives true with a count of 0.
// For "a,,b" the three calls give counts 1, 0 and 1. Leading blanks are skipped before nStart is
// set, and trailing ones stay in the count.
bool CommaBlockString::NextField(int32_t& nStart, int32_t& nCount) {
    nStart = nPos;
    nCount = 0;
    if (pData == nullptr || nPos >= nLen) return false;
    while (nPos < nLen && (pData[nPos] == ' ' || pData[nPos] == '\t')) ++nPos;
    nStart = nPos;
    while (nPos < nLen) {
        char c = pData[nPos];
        if (c == cSeparator || c == '\n' || c == '\r') break;
        ++nPos;
    }
    nCount = nPos - nStart;
    if (nPos < nLen) ++nPos;  // the terminator goes with the field
    return true;
}

void CommaBlockString::GetString(char* out, int nRoom) {
    if (out == nullptr || nRoom <= 0) {
        int32_t s, c;
        // The field is consumed even if it cannot be delivered, so the following reads stay in
        // step.
        NextField(s, c);
        return;
    }
    if (pData == nullptr) {
        out[0] = '\0';
        return;
    }
    int32_t nStart, nCount;
    if (!NextField(nStart, nCount) || nCount == 0) {
        memset(out, 0, static_cast<size_t>(nRoom));
        return;
    }
    // One byte of the room is kept for the terminator. NextField has already passed the whole
    // field, so the cut part does not turn up in the next read.
    int32_t nKeep = nCount < nRoom - 1 ? nCount : nRoom - 1;
    memcpy(out, pData + nStart, static_cast<size_t>(nKeep));
    out[nKeep] = '\0';
}

void CommaBlockString::GetString(std::string& out) {
    out.clear();
    int32_t nStart, nCount;
    if (NextField(nStart, nCount)) out.assign(pData + nStart, static_cast<size_t>(nCount));
}

void CommaBlockString::GetStringTotalRemain(char* out, int nRoom) {
    if (out == nullptr || nRoom <= 0) {
        // Without a usable buffer the rest of the text still counts as taken.
        nPos = nLen;
        return;
    }
    if (pData == nullptr) {
        out[0] = '\0';
        return;
    }
    while (nPos < nLen && (pData[nPos] == ' ' || pData[nPos] == '\t')) ++nPos;
    int32_t nCount = nLen - nPos;
    if (nCount <= 0) {
        memset(out, 0, static_cast<size_t>(nRoom));
        nPos = nLen;
        return;
    }
    int32_t nKeep = nCount < nRoom - 1 ? nCount : nRoom - 1;
    memcpy(out, pData + nPos, static_cast<size_t>(nKeep));
    out[nKeep] = '\0';
    nPos = nLen;
}

void CommaBlockString::ReadNumberField(char* scratch, int nRoom) {
    scratch[0] = '\0';
    GetString(scratch, nRoom);
}

// Decimal readers: the first nRoom - 1 characters of the field, base 10.
long long CommaBlockString::DecimalField(int nRoom) {
    char s[20];
    // A room above the scratch size is reduced to it, so at most 19 characters reach strtoll.
    ReadNumberField(s, nRoom < static_cast<int>(sizeof s) ? nRoom : static_cast<int>(sizeof s));
    return strtoll(s, nullptr, 10);
}

// Nine characters always fit in 32 bits, so the conversion here loses nothing. The narrower
// readers below keep only the low bits of the same number.
int32_t CommaBlockString::GetInt() { return static_cast<int32_t>(DecimalField(10)); }
int16_t CommaBlockString::GetShort() { return static_cast<int16_t>(DecimalField(10)); }
uint16_t CommaBlockString::GetWORD() { return static_cast<uint16_t>(DecimalField(10)); }
uint8_t CommaBlockString::GetBYTE() { return static_cast<uint8_t>(DecimalField(10)); }
int8_t CommaBlockString::GetChar() { return static_cast<int8_t>(DecimalField(10)); }
int64_t CommaBlockString::GetLong() { return static_cast<int64_t>(DecimalField(20)); }
// Uses the long form so that the full unsigned range can be read; larger numbers are taken modulo
// 2^32, as 4294967297 gives 1.
uint32_t CommaBlockString::GetDWORD() { return static_cast<uint32_t>(DecimalField(20)); }

namespace {
// Every character is one digit position from the right; characters that are no
// hex digit count as 0.
uint64_t HexDigitsValue(char* s) {
    strupr(s);
    uint64_t v = 0;
    for (const char* p = s; *p != '\0'; ++p) v = (v << 4) + HexDigitValue(*p);
    return v;
}
}  // namespace

uint32_t CommaBlockString::GetHexDWORD() {
    // Room for nine characters, one more than 32 bits hold. With nine digits the first is shifted
    // out: "123456789" gives 23456789h. A prefix 0x does no harm, since both characters count 0.
    char s[10];
    ReadNumberField(s, sizeof s);
    return static_cast<uint32_t>(HexDigitsValue(s));
}

uint16_t CommaBlockString::GetHexWORD() { return static_cast<uint16_t>(GetHexDWORD()); }

uint64_t CommaBlockString::GetHexUINT64() {
    // Up to 29 characters are taken, of which the last 16 decide the value.
    char s[30];
    ReadNumberField(s, sizeof s);
    return HexDigitsValue(s);
}

uint16_t CommaBlockString::GetAddressDI() {
    char s[9];
    ReadNumberField(s, sizeof s);
    char sWord[4] = {};
    // Copies at most three characters, so the fourth byte of sWord remains zero and ends the
    // string.
    memcpy(sWord, s, strnlen(s, 3));
    long nWord = strtol(sWord, nullptr, 10);
    unsigned nBit = 0;
    // The fourth character is the bit number as an upper-case hex digit. A shorter field has none
    // and means bit 0.
    if (strlen(s) >= 4) nBit = HexDigitValue(s[3]);
    return static_cast<uint16_t>(nWord * 16 + static_cast<long>(nBit));
}

float CommaBlockString::GetFloat() { return static_cast<float>(GetDouble()); }

double CommaBlockString::GetDouble() {
    // Limits the number to 18 characters; digits after that are dropped before conversion, not
    // rounded.
    char s[19];
    ReadNumberField(s, sizeof s);
    return StrToDoubleC(s, nullptr);
}

bool CommaBlockString::GetBool() {
    char s[80];
    ReadNumberField(s, sizeof s);
    return strcasecmp(s, "TRUE") == 0;
}

void CommaBlockString::Skip() {
    int32_t nStart, nCount;
    NextField(nStart, nCount);
}

bool CommaBlockString::IsExistBlockCode(const char* sText) {
    if (sText == nullptr) return false;
    return strpbrk(sText, "\",") != nullptr;
}

// Returns the length without the terminator. A complete result needs at most twice the text length
// plus 3 bytes of room.
int CommaBlockString::MakeBlockString(char* out, int nRoom, const char* sText) {
    if (out == nullptr || nRoom <= 0) return 0;
    if (sText == nullptr) sText = "";
    int n = 0;
    // Refuses a character when only the terminator's place is left, and the false result stops the
    // loop.
    auto put = [&](char c) {
        if (n < nRoom - 1) {
            out[n++] = c;
            return true;
        }
        return false;
    };
    bool ok = put('"');
    for (const char* p = sText; ok && *p != '\0'; ++p) {
        if (*p == '"') {
            // A doubled quote is never split.
            if (n + 2 > nRoom - 1) break;
            put('"');
        }
        ok = put(*p);
    }
    // Once put has refused a character, the closing quote is left out as well.
    if (ok) put('"');
    out[n] = '\0';
    return n;
}
