#include "mag910_meter.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vxsim::mag910 {

namespace {

constexpr std::uint8_t kCr = '\r';
constexpr std::size_t kLongestRequest = 64;

std::tm fields(std::time_t t) {
    std::tm out {};
    gmtime_r(&t, &out);
    return out;
}

std::string printf1(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string number(double v) { return printf1("%10.3f", v); }
std::string integer(long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%6ld", v);
    return buf;
}
std::string clockText(std::time_t t) {
    std::tm f = fields(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", f.tm_hour, f.tm_min, f.tm_sec);
    return buf;
}
std::string dateText(std::time_t t) {
    std::tm f = fields(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", f.tm_mday, f.tm_mon + 1, f.tm_year + 1900);
    return buf;
}
std::string stampText(std::time_t t) {
    std::tm f = fields(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d:%02d %02d.%02d.%04d", f.tm_hour, f.tm_min, f.tm_mday, f.tm_mon + 1,
                  f.tm_year + 1900);
    return buf;
}

bool parseWhole(std::string_view text, long& out) {
    if (text.empty()) return false;
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}
bool parseWhole(std::string_view text, double& out) {
    if (text.empty()) return false;
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(out);
}
// Two-digit fields of a time "hh:mm:ss" or date "dd.mm.yyyy".
bool parseFields(std::string_view text, char separator, int& a, int& b, int& c) {
    long x, y, z;
    std::size_t first = text.find(separator), second = text.rfind(separator);
    if (first == std::string_view::npos || first == second || first != 2 || second != 5) return false;
    if (!parseWhole(text.substr(0, 2), x) || !parseWhole(text.substr(3, 2), y) || !parseWhole(text.substr(6), z))
        return false;
    a = static_cast<int>(x);
    b = static_cast<int>(y);
    c = static_cast<int>(z);
    return true;
}

// The settings and their initial values.
struct Setting {
    const char* name;
    double initial;
};
constexpr Setting kIntegerSettings[] = {
    {"SCM", 1}, {"SFM", 2}, {"SPM", 0}, {"SSM", 1}, {"SIM", 0}, {"SPT", 3}, {"FFS", 100}, {"FVS", 5},
    {"FFR", 1}, {"FVR", 2}, {"FFD", 3}, {"FTC", 5}, {"FIS", 0}, {"FCE", 1}, {"DST", 0},
};
constexpr Setting kFixedSettings[] = {
    {"SCO", 0.5}, {"SFO", 1.25}, {"SPO", 0}, {"SIO", 4}, {"SFC", 1.000123}, {"SFF", 0.98},
    {"SF1", 1.5}, {"SF2", 2.5}, {"SHY", 0.1}, {"FFC", 1}, {"FVC", 0.001}, {"FLF", 0.5},
};

}  // namespace

Meter::Meter(int station, bool noStation, bool frozen)
    : station_(station & 0xFF), noStation_(noStation), clock_(frozen), clockBase_(clock_.start()) {
    for (const Setting& s : kIntegerSettings) integers_[s.name] = static_cast<long>(s.initial);
    for (const Setting& s : kFixedSettings) fixed_[s.name] = s.initial;
    units_["FFU"] = "m3/h";
    units_["FVU"] = "m3";
    maxFlow_ = 123.4;
    minFlow_ = 2.5;
    maxAt_ = clockBase_ - 3600 * 5 - 60 * 17;
    minAt_ = clockBase_ - 3600 * 26;
}

double Meter::elapsed() const { return clock_.elapsed(); }

std::time_t Meter::clockNow() const { return clockBase_ + static_cast<std::time_t>(elapsed()); }

double Meter::flow() const { return 12.345 + 2.0 * std::sin(elapsed() / 10); }

std::string Meter::query(std::string_view command) const {
    std::string name(command);
    if (auto i = integers_.find(name); i != integers_.end()) return integer(i->second);
    if (auto f = fixed_.find(name); f != fixed_.end()) return printf1("%12.6f", f->second);
    if (auto u = units_.find(name); u != units_.end()) return std::string(u->second.size() < 6 ? 6 - u->second.size() : 0, ' ') + u->second;
    double t = elapsed();
    double q = flow();
    if (name == "IDN") return "MAG910 V2.10";
    if (name == "FTM") return clockText(clockNow());
    if (name == "FDT") return dateText(clockNow());
    if (name == "RFL") return number(q);                                  // flow rate
    if (name == "RVO") return number(q / 3.6 / 0.785);                    // flow velocity
    if (name == "RVP") return number(98765.432 + q * t / 3600 - positive_);  // forward total
    if (name == "RVN") return number(12.5 - negative_);                   // reverse total
    if (name == "RVA") return number(11.875);                             // average flow
    if (name == "RMX") return number(maxFlow_) + "," + stampText(maxAt_);
    if (name == "RMN") return number(minFlow_) + "," + stampText(minAt_);
    if (name == "RDN") return integer(0);                                 // diagnostic number
    if (name == "RQN") return integer(42);                                // measurement count
    if (name == "RCE") return integer(0);                                 // error counter
    if (name == "DNR") return integer(910123);                            // serial number
    if (name == "DPC") return integer(7);                                 // power cycles
    if (name == "DRT") return integer(15234);                             // running hours
    if (name == "IT") return printf1("%6.1f", 23.5);                      // electronics temperature
    if (name == "ISR") {                                                  // input and status flags
        std::string flags;
        for (int k = 0; k < 12; ++k) flags += std::string(k ? "," : "") + ((statusFlags_ >> k & 1) ? "1" : "0");
        return flags;
    }
    return "ERR";
}

void Meter::step() {
    clock_.step(37);
    maxFlow_ += 0.125;
    statusFlags_ = ((statusFlags_ << 1) | (statusFlags_ >> 11)) & 0xFFF;
}

bool Meter::applyWrite(std::string_view command, std::string_view value) {
    std::string name(command);
    if (auto i = integers_.find(name); i != integers_.end()) {
        long v;
        if (!parseWhole(value, v)) return false;
        i->second = v;
        return true;
    }
    if (auto f = fixed_.find(name); f != fixed_.end()) {
        double v;
        if (!parseWhole(value, v)) return false;
        f->second = v;
        return true;
    }
    if (auto u = units_.find(name); u != units_.end()) {
        if (value.size() > 5) return false;
        u->second = std::string(value);
        return true;
    }
    std::tm now = fields(clockNow());
    int a, b, c;
    if (name == "FTM") {
        if (!parseFields(value, ':', a, b, c) || a > 23 || b > 59 || c > 59) return false;
        now.tm_hour = a;
        now.tm_min = b;
        now.tm_sec = c;
    } else if (name == "FDT") {
        if (!parseFields(value, '.', a, b, c) || a < 1 || a > 31 || b < 1 || b > 12) return false;
        now.tm_mday = a;
        now.tm_mon = b - 1;
        now.tm_year = c - 1900;
    } else if (!value.empty()) {
        return false;
    } else if (name == "CLRMM") {
        maxFlow_ = minFlow_ = flow();
        maxAt_ = minAt_ = clockNow();
        return true;
    } else if (name == "DCLR") {
        positive_ = 98765.432 + flow() * elapsed() / 3600;
        negative_ = 12.5;
        return true;
    } else {
        return name == "CLRAV" || name == "WEP";
    }
    clockBase_ = timegm(&now) - static_cast<std::time_t>(elapsed());
    return true;
}

Scan Meter::scan(ByteView pending) const {
    if (pending[0] != '#') {
        std::size_t k = 1;
        while (k < pending.size() && pending[k] != '#') ++k;
        return Scan::skip(k);
    }
    for (std::size_t k = 1; k < pending.size(); ++k)
        if (pending[k] == kCr) return Scan::complete(k + 1);
    return pending.size() > kLongestRequest ? Scan::skip(1) : Scan::needMore();
}

Bytes Meter::frame(int station, std::string_view text) const {
    std::string line = ">";
    if (!noStation_) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", station & 0xFF);
        line += buf;
    }
    line += text;
    line += '\r';
    return toBytes(line);
}

std::optional<Bytes> Meter::answer(ByteView request) {
    std::string_view body(reinterpret_cast<const char*>(request.data()) + 1, request.size() - 2);
    if (!noStation_) {
        if (body.size() < 2 || hexDigit(body[0]) < 0 || hexDigit(body[1]) < 0) return std::nullopt;
        if (hexDigit(body[0]) * 16 + hexDigit(body[1]) != station_) return std::nullopt;
        body.remove_prefix(2);
    }
    // The command letters: every letter and digit up to "?" or the value text.
    static constexpr std::string_view kLong[] = {"CLRAV", "CLRMM", "DCLR"};
    std::size_t letters = 3;
    for (std::string_view l : kLong)
        if (body.substr(0, l.size()) == l) letters = l.size();
    if (body.substr(0, 3) == "IT?") letters = 2;
    if (body.size() < letters) return frame(station_, "ERR");
    std::string_view command = body.substr(0, letters);
    std::string_view rest = body.substr(letters);
    if (rest == "?") return frame(station_, query(command));
    if (!applyWrite(command, rest)) return frame(station_, "ERR");
    return frame(station_, body);
}

Bytes Meter::corrupt(Bytes answer) const {
    if (!answer.empty() && answer.back() == kCr) answer.back() = '\n';
    return answer;
}

Bytes Meter::foreign(Bytes answer) const {
    if (noStation_ || answer.size() < 4) return answer;
    std::string text(answer.begin() + 3, answer.end() - 1);
    return frame(station_ + 1, text);
}

}  // namespace vxsim::mag910
