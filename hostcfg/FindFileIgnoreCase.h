// Finding files whose names were written for a file system that ignores case
// and separates with backslashes.
#pragma once

#include <cstddef>
#include <string>

// Walks the path component by component from its root (or from the current
// directory for a relative path), taking in each directory the first entry
// whose name equals the component ignoring case.  When every component was
// found the result is the canonical absolute path; otherwise it is the part
// found with the remaining components appended unchanged, in lexically normal
// form.  An empty path gives an empty result.
[[nodiscard]] std::string FindFileIgnoreCase(const std::string& sPath);

// In place: backslashes become slashes; a path that exists stays as it is,
// otherwise it is replaced by the lookup above.  A result that does not fit
// nSize characters (terminator included) leaves the slash-converted path.
void FindFileIgnoreCase(char* sPath, size_t nSize);

template <size_t N>
inline void FindFileIgnoreCase(char (&sPath)[N]) {
    FindFileIgnoreCase(sPath, N);
}

// Every '\' becomes '/'; a null text does nothing.
void replaceBackslashesWithForwardSlashes(char* sText);

// The text with every character passed through tolower.
std::string toLower(const std::string& sText);
