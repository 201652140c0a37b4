// Field-by-field reader of comma-separated texts.
#pragma once

#include <cstdint>
#include <string>

class CommaBlockString {
public:
    explicit CommaBlockString(const char* sText = nullptr);
    ~CommaBlockString();
    CommaBlockString(const CommaBlockString&) = delete;
    CommaBlockString& operator=(const CommaBlockString&) = delete;

    void Set(const char* sText);
    void Set(const std::string& sText) { Set(sText.c_str()); }

    // Next field into out, at most nRoom - 1 characters; the rest of the field is dropped.
    void GetString(char* out, int nRoom);
    void GetString(std::string& out);
    // Everything from the position to the end, leading blanks dropped.
    void GetStringTotalRemain(char* out, int nRoom);

    int32_t GetInt();
    int16_t GetShort();
    uint16_t GetWORD();
    uint8_t GetBYTE();
    int8_t GetChar();
    int64_t GetLong();
    uint32_t GetDWORD();
    uint32_t GetHexDWORD();
    uint16_t GetHexWORD();
    uint64_t GetHexUINT64();
    uint16_t GetAddressDI();
    float GetFloat();
    double GetDouble();
    bool GetBool();
    void Skip();

    // True when the text holds a double quote or a comma.
    static bool IsExistBlockCode(const char* sText);
    // Writes the text in double quotes, inner quotes doubled; returns the length written.
    // Never writes more than nRoom bytes: a text that does not fit is cut, and always terminated.
    static int MakeBlockString(char* out, int nRoom, const char* sText);

    int32_t nPos = 0;
    int32_t nLen = 0;
    char* pData = nullptr;
    char cSeparator = ',';

private:
    // Reads one field; returns [start, length) of the field in pData, consuming its terminator.
    bool NextField(int32_t& nStart, int32_t& nCount);
    void ReadNumberField(char* scratch, int nRoom);
    long long DecimalField(int nRoom);
};

// Hex digit value of one character: '0'..'9', 'A'..'F'; anything else is 0.
unsigned HexDigitValue(char c);
