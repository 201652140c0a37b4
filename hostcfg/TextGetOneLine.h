// Reading a text file one line at a time.
#pragma once

#include <cstdio>
#include <string>

// Reads one line: a line feed ends it; a carriage return ends it and the
// character after it is dropped too.  Characters beyond nSize - 1 are read and
// dropped; the stored line is zero-terminated.  Returns 1 when a line was read,
// 0 at the end of the file with nothing read (the buffer is then untouched).
int TextGetOneLine(FILE* fp, char* sBuf, int nSize);

// The same into a growable text, at most 9999 characters of the line; at the
// end of the file the text is left empty and the result is 0.
int TextGetOneLine(FILE* fp, std::string& sLine);
