// Reader and writer of the host product's INI-style settings files.
//
// File format: an optional UTF-8 byte order mark; lines ended by line feeds;
// trailing spaces and carriage returns ignored for recognition; empty lines and
// lines starting with ';' or '#' are comments; "[name]" opens a section (lines
// before the first header belong to the section with the empty name); any other
// line with '=' is an entry, key before the first '=', value after it.  Names,
// keys and values are compared exactly.
#pragma once

#include <string>

class ConfigSettings {
public:
    explicit ConfigSettings(const std::string& sFilePath = std::string());

    // sPath = $HOME/.config/<organisation>/<application>.ini ("." for a missing
    // HOME); writes "configPath=<path>" to standard output.
    void SetAppName(const std::string& sOrganisation, const std::string& sApplication);

    // The value of the first entry with that key in that section, or sDefault.
    // With bToLocalCodePage set the value is converted from UTF-8 to the
    // encoding of the user's locale.
    std::string value(const std::string& sSection, const std::string& sKey,
                      const std::string& sDefault = std::string()) const;

    // Rewrites the file with key=value in that section (every entry of that key
    // in the section is replaced; a missing entry is added at the end of the
    // section, a missing section at the end of the file).  Fails silently when
    // the file cannot be written.
    void setValue(const std::string& sSection, const std::string& sKey, const std::string& sValue);

    bool bToLocalCodePage;
    std::string sPath;
};
