#include "replay_model.h"

#include "bytes.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vxsim {

namespace {

// Reads the bytes of one script line after its '>' or '<'; false on a malformed text.
bool parseBytes(std::string_view text, Bytes& out) {
    std::size_t i = 0;
    int high = -1;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '"') {
            if (high >= 0) return false;
            ++i;
            while (i < text.size() && text[i] != '"') {
                char t = text[i++];
                if (t == '\\') {
                    if (i >= text.size()) return false;
                    char e = text[i++];
                    switch (e) {
                    case 'r': t = '\r'; break;
                    case 'n': t = '\n'; break;
                    case 't': t = '\t'; break;
                    case '\\': t = '\\'; break;
                    case '"': t = '"'; break;
                    case 'x': {
                        if (i + 2 > text.size()) return false;
                        int h = hexDigit(text[i]), l = hexDigit(text[i + 1]);
                        if (h < 0 || l < 0) return false;
                        t = static_cast<char>(h * 16 + l);
                        i += 2;
                        break;
                    }
                    default: return false;
                    }
                }
                out.push_back(static_cast<std::uint8_t>(t));
            }
            if (i >= text.size()) return false;  // no closing quote
            ++i;
            continue;
        }
        int d = hexDigit(c);
        if (d < 0) return false;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + d));
            high = -1;
        }
        ++i;
    }
    return high < 0;
}

}  // namespace

ReplayModel ReplayModel::fromText(std::string_view script) {
    std::vector<ReplayStep> steps;
    std::istringstream in{std::string(script)};
    std::string line;
    int lineNo = 0;
    auto fail = [&lineNo](const std::string& why) {
        throw std::runtime_error("replay script line " + std::to_string(lineNo) + ": " + why);
    };
    while (std::getline(in, line)) {
        ++lineNo;
        std::string_view v = line;
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        if (v.empty() || v.front() == '#' || v == "\r") continue;
        char kind = v.front();
        if (kind != '>' && kind != '<') fail("a line must start with '>', '<' or '#'");
        Bytes bytes;
        if (!parseBytes(v.substr(1), bytes)) fail("bad byte text");
        if (kind == '>') {
            if (bytes.empty()) fail("empty request");
            steps.push_back({std::move(bytes), {}, false});
        } else {
            if (steps.empty()) fail("an answer before any request");
            Bytes& a = steps.back().answer;
            a.insert(a.end(), bytes.begin(), bytes.end());
            steps.back().answered = true;
        }
    }
    if (steps.empty()) throw std::runtime_error("replay script has no request");
    return ReplayModel(std::move(steps));
}

ReplayModel ReplayModel::fromFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read replay script " + path);
    std::ostringstream text;
    text << f.rdbuf();
    return fromText(text.str());
}

std::optional<std::size_t> ReplayModel::match(ByteView pending, bool& prefix) const {
    prefix = false;
    auto test = [&](std::size_t k) {
        const Bytes& r = steps_[k].request;
        std::size_t n = std::min(r.size(), pending.size());
        if (!std::equal(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(n), pending.begin())) return false;
        if (pending.size() < r.size()) {
            prefix = true;
            return false;
        }
        return true;
    };
    if (test(next_)) return next_;
    for (std::size_t k = 0; k < steps_.size(); ++k)
        if (test(k)) return k;
    return std::nullopt;
}

Scan ReplayModel::scan(ByteView pending) const {
    bool prefix = false;
    if (auto k = match(pending, prefix)) return Scan::complete(steps_[*k].request.size());
    return prefix ? Scan::needMore() : Scan::skip(1);
}

std::optional<Bytes> ReplayModel::answer(ByteView request) {
    bool prefix = false;
    auto k = match(request, prefix);
    if (!k) return std::nullopt;
    next_ = (*k + 1) % steps_.size();
    if (!steps_[*k].answered) return std::nullopt;
    return steps_[*k].answer;
}

}  // namespace vxsim
