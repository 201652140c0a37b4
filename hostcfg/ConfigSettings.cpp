/*
 * Looks up and replaces single values in an INI file without caching anything: every lookup or
 * update opens sPath again and classifies its lines through Recognise, so both agree on what
 * counts as a section or an entry. A lookup stops at the first match, whereas an update assembles
 * the complete new text in memory and then overwrites the file. The path has to be set, by the
 * constructor or SetAppName, before either call.
 */
#include "ConfigSettings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "CodePage.h"

namespace {

// Elements of the conversion buffers of a value read; a longer value gets
// buffers that hold it.
constexpr size_t kConvertBufferSize = 2000;

// One line as the reader sees it.
struct IniLine {
    enum Kind { Comment, Section, Entry, Other } kind = Other;
    std::string sName;   // section name or entry key
    std::string sValue;  // entry value
};

// The order of the tests decides ambiguous lines: ";a=b" is a comment and "[a=b]" a section,
// though both contain '='. Only the end of the line is trimmed, so " k = 5 " gives the key " k "
// and the value " 5".
IniLine Recognise(const std::string& sRaw) {
    IniLine line;
    size_t end = sRaw.find_last_not_of(" \r\n");
    std::string s = end == std::string::npos ? std::string() : sRaw.substr(0, end + 1);
    if (s.empty() || s[0] == ';' || s[0] == '#') {
        line.kind = IniLine::Comment;
    } else if (s[0] == '[' && s.back() == ']') {
        line.kind = IniLine::Section;
        line.sName = s.size() >= 2 ? s.substr(1, s.size() - 2) : std::string();
    } else if (size_t eq = s.find('='); eq != std::string::npos) {
        line.kind = IniLine::Entry;
        line.sName = s.substr(0, eq);
        line.sValue = s.substr(eq + 1);
    }
    return line;
}

// Opens the file and steps over a UTF-8 byte order mark at its start.
bool OpenSkippingBom(std::ifstream& in, const std::string& sPath) {
    in.open(sPath, std::ios::binary);
    if (!in) return false;
    char bom[3] = {};
    in.read(bom, 3);
    bool isBom = in.gcount() == 3 && bom[0] == '\xEF' && bom[1] == '\xBB' && bom[2] == '\xBF';
    // A file shorter than three bytes leaves the stream in a failed state, in which the seek and
    // all later reads would fail too.
    in.clear();
    if (!isBom) in.seekg(0);
    return true;
}

std::string Utf8ToLocal(const std::string& sValue) {
    // UTF-8 never decodes to more wide characters than it has bytes, so size() + 1 is enough: a
    // 3000-byte value gets 3001 wide characters and then 12001 bytes. Both buffers start
    // zero-filled, so they read as empty text if a conversion writes nothing.
    std::vector<wchar_t> wide(std::max(kConvertBufferSize, sValue.size() + 1));
    MultiByteToWideChar(CP_UTF8, 0, sValue.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    // A wide character takes at most four bytes in the encodings in use.
    std::vector<char> local(std::max(kConvertBufferSize, 4 * sValue.size() + 1));
    WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, local.data(), static_cast<int>(local.size()), nullptr,
                        nullptr);
    return std::string(local.data());
}

}  // namespace

ConfigSettings::ConfigSettings(const std::string& sFilePath) : bToLocalCodePage(false), sPath(sFilePath) {}

void ConfigSettings::SetAppName(const std::string& sOrganisation, const std::string& sApplication) {
    const char* sHome = std::getenv("HOME");
    sPath = std::string(sHome != nullptr ? sHome : ".") + "/.config/" + sOrganisation + "/" + sApplication + ".ini";
    std::printf("configPath=%s\n", sPath.c_str());
}

std::string ConfigSettings::value(const std::string& sSection, const std::string& sKey,
                                  const std::string& sDefault) const {
    std::ifstream in;
    if (!OpenSkippingBom(in, sPath)) return sDefault;
    std::string sCurrent;
    std::string sRaw;
    while (std::getline(in, sRaw)) {
        IniLine line = Recognise(sRaw);
        if (line.kind == IniLine::Section) {
            sCurrent = line.sName;
        } else if (line.kind == IniLine::Entry && sCurrent == sSection && line.sName == sKey) {
            return bToLocalCodePage ? Utf8ToLocal(line.sValue) : line.sValue;
        }
    }
    return sDefault;
}

void ConfigSettings::setValue(const std::string& sSection, const std::string& sKey, const std::string& sValue) {
    const std::string sEntry = sKey + "=" + sValue + "\n";
    std::string sText;
    std::string sCurrent;
    // The section with the empty name is open from the first line, so it never needs a header
    // appended.
    bool bSeen = sSection.empty();
    bool bWritten = false;
    std::ifstream in;
    if (OpenSkippingBom(in, sPath)) {
        std::string sRaw;
        while (std::getline(in, sRaw)) {
            IniLine line = Recognise(sRaw);
            if (line.kind == IniLine::Section) {
                // Any header ends the section before it; a key still missing there must be added
                // now, ahead of the new header.
                if (bSeen && !bWritten) {
                    sText += sEntry;
                    bWritten = true;
                }
                sCurrent = line.sName;
                if (sCurrent == sSection) bSeen = true;
            } else if (line.kind == IniLine::Entry && sCurrent == sSection && line.sName == sKey) {
                sText += sEntry;
                bWritten = true;
                continue;
            }
            // The raw line is copied, not the trimmed one, so other lines keep their trailing
            // spaces and carriage returns.
            sText += sRaw;
            sText += '\n';
        }
        in.close();
    }
    // With no existing file the text is still empty here, and a named section yields a new file
    // holding just a blank line, the header and the entry.
    if (!bSeen) {
        sText += "\n[" + sSection + "]\n" + sEntry;
    } else if (!bWritten) {
        sText += sEntry;
    }
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << sText;
}
