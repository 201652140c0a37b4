// Windows-style code conversion.  Code page 65001 is UTF-8; any other code page
// is the encoding of the locale named by the user's environment (LANG, LC_ALL,
// ...), which is used for the one call only, on the calling thread: the
// process-wide locale is never changed.
#pragma once

#include <cstdint>

constexpr unsigned int CP_ACP = 0;
constexpr unsigned int CP_UTF8 = 65001;

// Converts the zero-terminated sSource (nSourceLength and dwFlags are not used)
// into at most nOutSize wide characters, terminator included, and returns the
// number written including the terminator (0 when nothing could be written).
// Conversion stops at an invalid sequence; what was converted before it is kept.
int MultiByteToWideChar(unsigned int nCodePage, uint32_t dwFlags, const char* sSource, int nSourceLength,
                        wchar_t* sOut, int nOutSize);

// Converts the zero-terminated wide sSource (nSourceLength, dwFlags and the last
// two arguments are not used) into at most nOutSize bytes, terminator included,
// and returns the number written including the terminator (0 when nothing
// could be written).  Conversion stops before a character that cannot be
// encoded or would not fit whole.
int WideCharToMultiByte(unsigned int nCodePage, uint32_t dwFlags, const wchar_t* sSource, int nSourceLength,
                        char* sOut, int nOutSize, const char* sDefaultChar, int* pUsedDefaultChar);
