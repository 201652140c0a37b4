// The host product's settings: one-value lookup and the project directories.
#pragma once

#include "ConfigSettings.h"

// Text size of a directory (terminator included).
constexpr int VANTORIX_DIR_SIZE = 260;

// The work project directory, shared by all ports of the plug-in that uses it.
extern char sDirWork[VANTORIX_DIR_SIZE];

// Looks up one value in $HOME/.config/Vantorix/<sApplication>.ini and copies it
// into sOut: at most nSize - 1 characters and a terminating zero.  A null or
// empty section means "Common".  Writes the "configPath=" line to standard output.
void LoadRegVantorixConfig(const char* sApplication, const char* sSection, const char* sKey,
                           const char* sDefault, char* sOut, int nSize);

// Directory of [Common] in "Work Project.ini" into sDir (260 characters, empty
// when not set); writes "Project Directory(dll)=<dir>" to standard output.
// Returns 1.
int VantorixIniGetProjectDirectory(char* sDir);

// DirData of the project's section in "Project.ini" into sDir (260
// characters, empty when not set).  Returns 1.
int VantorixIniGetProjectDataDirectory(const char* sProjectName, char* sDir);
