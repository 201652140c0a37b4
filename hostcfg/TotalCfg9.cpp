/*
 * Copies single settings into fixed-size caller buffers. Both directory functions go through the
 * general lookup, which builds a fresh ConfigSettings for each call, so a changed file is seen by
 * the next call.
 */
#include "TotalCfg9.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

char sDirWork[VANTORIX_DIR_SIZE];

namespace {

constexpr const char* kOrganisation = "Vantorix";
constexpr const char* kCommonSection = "Common";
// Section names are held in a directory-sized text.
constexpr size_t kSectionChars = VANTORIX_DIR_SIZE - 1;

}  // namespace

void LoadRegVantorixConfig(const char* sApplication, const char* sSection, const char* sKey,
                           const char* sDefault, char* sOut, int nSize) {
    std::string sUseSection = (sSection != nullptr && sSection[0] != '\0') ? sSection : kCommonSection;
    if (sUseSection.size() > kSectionChars) sUseSection.resize(kSectionChars);

    ConfigSettings settings;
    settings.bToLocalCodePage = true;
    // This sets the path that value() opens, so it must come first. Null arguments become empty
    // texts because std::string cannot be built from null.
    settings.SetAppName(kOrganisation, sApplication != nullptr ? sApplication : "");
    std::string r = settings.value(sUseSection, sKey != nullptr ? sKey : "", sDefault != nullptr ? sDefault : "");

    if (sOut == nullptr || nSize <= 0) return;
    // One place is kept for the terminator: with nSize 260, at most 259 bytes are copied.
    size_t n = std::min(r.size(), static_cast<size_t>(nSize - 1));
    std::memcpy(sOut, r.data(), n);
    sOut[n] = '\0';
}

int VantorixIniGetProjectDirectory(char* sDir) {
    LoadRegVantorixConfig("Work Project", kCommonSection, "Directory", "", sDir, VANTORIX_DIR_SIZE);
    std::printf("Project Directory(dll)=%s\n", sDir);
    return 1;
}

int VantorixIniGetProjectDataDirectory(const char* sProjectName, char* sDir) {
    // A null or empty project name reads the common section of this file.
    LoadRegVantorixConfig("Project", sProjectName, "DirData", "", sDir, VANTORIX_DIR_SIZE);
    return 1;
}
