/*
 * Resolves a path against the real directory contents by comparing lowercased names, one component
 * at a time. The walk carries two values, the position reached and whether it is a directory, and
 * the first component that cannot be matched ends it. The buffer form converts separators first,
 * because the existence test and the walk both split on slashes.
 */
#include "FindFileIgnoreCase.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The canonical form of a position that exists, else the position itself.
fs::path CanonicalOrSame(const fs::path& pos) {
    std::error_code ec;
    fs::path canonical = fs::canonical(pos, ec);
    return ec ? pos : canonical;
}

// The first entry of the directory whose name equals sName ignoring case.
bool FindEntry(const fs::path& dir, const std::string& sName, fs::path& found, bool& bIsDir) {
    const std::string sWanted = toLower(sName);
    std::error_code ec;
    // The error-code forms make an unreadable directory count as having no match instead of
    // throwing. Listing order is unspecified, so among names differing only in case the file
    // system decides which is found.
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (toLower(it->path().filename().string()) != sWanted) continue;
        found = it->path();
        std::error_code ecDir;
        bIsDir = it->is_directory(ecDir);
        return true;
    }
    return false;
}

}  // namespace

std::string FindFileIgnoreCase(const std::string& sPath) {
    if (sPath.empty()) return std::string();
    const fs::path path(sPath);

    std::vector<std::string> components;
    for (const fs::path& part : path.relative_path()) {
        if (!part.empty()) components.push_back(part.string());
    }

    std::error_code ec;
    fs::path pos = path.has_root_directory() ? path.root_path() : fs::current_path(ec);
    if (ec) pos = ".";
    const fs::path root = pos.root_path();
    bool bIsDir = fs::is_directory(pos, ec);

    for (size_t k = 0; k < components.size(); ++k) {
        const std::string& sPart = components[k];
        if (sPart == ".") continue;
        // At the root, or after a file, ".." ends the walk instead: "/../Tmp" returns "/Tmp"
        // without any lookup.
        if (sPart == ".." && bIsDir && pos.has_parent_path() && pos != root) {
            pos = pos.parent_path();
            bIsDir = fs::is_directory(pos, ec);
            continue;
        }
        fs::path found;
        // A match also refreshes bIsDir, so components following a plain file are appended
        // unmatched.
        if (sPart != ".." && bIsDir && FindEntry(pos, sPart, found, bIsDir)) {
            pos = found;
            continue;
        }
        // Nothing matches: the rest is appended as given.
        fs::path rest = pos;
        for (size_t j = k; j < components.size(); ++j) rest /= components[j];
        return rest.lexically_normal().string();
    }
    return CanonicalOrSame(pos).string();
}

void FindFileIgnoreCase(char* sPath, size_t nSize) {
    if (sPath == nullptr) return;
    replaceBackslashesWithForwardSlashes(sPath);
    std::error_code ec;
    if (fs::exists(sPath, ec)) return;
    std::string sFound = FindFileIgnoreCase(std::string(sPath));
    if (sFound.size() + 1 > nSize) return;
    std::memcpy(sPath, sFound.c_str(), sFound.size() + 1);
}

void replaceBackslashesWithForwardSlashes(char* sText) {
    if (sText == nullptr) return;
    for (char* p = sText; *p != '\0'; ++p) {
        if (*p == '\\') *p = '/';
    }
}

std::string toLower(const std::string& sText) {
    std::string s = sText;
    // tolower is undefined for negative values other than EOF, hence the cast for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
