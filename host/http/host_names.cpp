#include "host_names.h"

#include <algorithm>
#include <cctype>

namespace vxhost {
namespace {

// A host name or address as a Host header gives it: letters, digits, '.',
// '-', an IPv6 address in brackets, and a ':PORT' after it.
bool hostNameValid(const std::string& name) {
    std::string host = name;
    std::size_t colon = name.rfind(':');
    std::size_t bracket = name.rfind(']');
    bool withPort = colon != std::string::npos && (bracket == std::string::npos ? name.find(':') == colon : colon > bracket);
    if (withPort) {
        std::string port = name.substr(colon + 1);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) || std::stoi(port) > 65535)
            return false;
        host = name.substr(0, colon);
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return std::all_of(host.begin() + 1, host.end() - 1, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; });
    return !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
    });
}

}  // namespace

std::vector<std::string> webHostNames(std::span<const HostsLine> lines, int sectionLine) {
    std::vector<std::string> names;
    if (sectionLine == 0) return names;
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (std::size_t k = 0; k < i; ++k)
            if (lines[k].key == lines[i].key)
                throw HostsError(lines[i].line, "key '" + std::string(lines[i].key) + "' given twice (first at line " +
                                                    std::to_string(lines[k].line) + ")");
    for (const HostsLine& e : lines) {
        if (e.key != "hosts") throw HostsError(e.line, "unknown key '" + std::string(e.key) + "' in [web] (keys: hosts)");
        std::string word;
        for (std::size_t i = 0; i <= e.value.size(); ++i) {
            char c = i < e.value.size() ? e.value[i] : ' ';
            if (c != ' ' && c != '\t' && c != ',') {
                word += c;
                continue;
            }
            if (word.empty()) continue;
            if (!hostNameValid(word))
                throw HostsError(e.line, "host name '" + word + "' may hold only letters, digits, '.' and '-' (or an IPv6 "
                                         "address in brackets), and a ':PORT' after it");
            names.push_back(word);
            word.clear();
        }
    }
    if (names.empty()) throw HostsError(sectionLine, "[web] names no hosts (e.g. hosts = scada-gw.example)");
    return names;
}

}  // namespace vxhost
