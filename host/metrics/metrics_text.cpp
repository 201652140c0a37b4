#include "metrics_text.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <variant>
#include <vector>

#include "port_handle.h"

namespace vxhost {
namespace {

// A label value: backslash, double quote and line feed escaped.
void appendLabel(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += "=\"";
    for (char c : value) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    out += '"';
}

void appendNumber(std::string& out, double v) {
    if (std::isnan(v)) return void(out += "NaN");
    if (std::isinf(v)) return void(out += v > 0 ? "+Inf" : "-Inf");
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, ec == std::errc() ? end : buf);
}

void appendHeader(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// name{labels} value, the labels already written between the braces.
void appendSample(std::string& out, std::string_view name, std::string_view labels, double value) {
    out += name;
    if (!labels.empty()) {
        out += '{';
        out += labels;
        out += '}';
    }
    out += ' ';
    appendNumber(out, value);
    out += '\n';
}

using Ports = std::span<PortHandle* const>;

std::string methodLabels(const PortHandle& port, std::size_t i) {
    const MethodInfo& m = port.info().methods[i];
    std::string labels;
    appendLabel(labels, "port", port.name());
    labels += ',';
    appendLabel(labels, "method", std::to_string(m.index));
    labels += ',';
    appendLabel(labels, "station", std::to_string(m.station));
    labels += ',';
    appendLabel(labels, "kind", m.kind);
    return labels;
}

std::string portLabels(const PortHandle& port) {
    std::string labels;
    appendLabel(labels, "port", port.name());
    return labels;
}

void appendPolls(std::string& out, Ports ports) {
    appendHeader(out, "vxhost_polls_total", "counter", "Polls by port, scan method and result code.");
    for (const PortHandle* p : ports)
        for (std::size_t i = 0; i < p->tally().methods(); ++i) {
            std::string labels = methodLabels(*p, i);
            const MethodTally& m = p->tally().method(i);
            for (std::size_t slot = 0; slot < kResultSlots; ++slot) {
                std::uint64_t n = m.inSlot(slot);
                if (n == 0 && slot != 0) continue;  // code 1 always; the others once they occur
                std::string l = labels + ",";
                appendLabel(l, "code", slot < kTalliedResults.size() ? std::to_string(kTalliedResults[slot]) : "other");
                appendSample(out, "vxhost_polls_total", l, static_cast<double>(n));
            }
        }
}

void appendRetries(std::string& out, Ports ports) {
    appendHeader(out, "vxhost_poll_retries_total", "counter",
                 "Failed tries a poll made before its last (the port's retries), by port and scan method.");
    for (const PortHandle* p : ports)
        for (std::size_t i = 0; i < p->tally().methods(); ++i)
            appendSample(out, "vxhost_poll_retries_total", methodLabels(*p, i),
                         static_cast<double>(p->tally().method(i).retries()));
}

void appendDurations(std::string& out, Ports ports) {
    appendHeader(out, "vxhost_poll_duration_seconds", "histogram", "How long the polls took, by port and scan method.");
    for (const PortHandle* p : ports)
        for (std::size_t i = 0; i < p->tally().methods(); ++i) {
            std::string labels = methodLabels(*p, i);
            const MethodTally& m = p->tally().method(i);
            // Read the buckets once: the count is their sum, so the two agree
            // even while the port polls on.
            std::uint64_t cumulative = 0;
            for (std::size_t b = 0; b <= kDurationBounds.size(); ++b) {
                cumulative += m.inBucket(b);
                std::string l = labels + ",";
                std::string le;
                if (b < kDurationBounds.size())
                    appendNumber(le, kDurationBounds[b]);
                else
                    le = "+Inf";
                appendLabel(l, "le", le);
                appendSample(out, "vxhost_poll_duration_seconds_bucket", l, static_cast<double>(cumulative));
            }
            appendSample(out, "vxhost_poll_duration_seconds_sum", labels,
                         static_cast<double>(m.durationNs()) / 1e9);
            appendSample(out, "vxhost_poll_duration_seconds_count", labels, static_cast<double>(cumulative));
        }
}

void appendLines(std::string& out, Ports ports) {
    appendHeader(out, "vxhost_line_open", "gauge", "1 while the port's line is open, 0 while it is lost or not a terminal.");
    for (const PortHandle* p : ports)
        appendSample(out, "vxhost_line_open", portLabels(*p), p->tally().line() == LineState::Open ? 1 : 0);
    appendHeader(out, "vxhost_line_reconnects_total", "counter", "How often the port's lost line was opened again.");
    for (const PortHandle* p : ports)
        appendSample(out, "vxhost_line_reconnects_total", portLabels(*p), static_cast<double>(p->tally().reopens()));
}

// A point's value as a sample: a bool 0 or 1, a number; none for a text.
std::optional<double> pointNumber(const PointValue& v) {
    if (const bool* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const double* d = std::get_if<double>(&v)) return *d;
    return std::nullopt;
}

// What matters of a point here, read under its port's lock and written after.
struct PointSample {
    std::size_t index;
    std::optional<double> value;
    std::optional<double> lastGood;  // Unix time
    PointQuality quality;
};

void appendPoints(std::string& out, Ports ports) {
    std::vector<std::vector<PointSample>> read(ports.size());
    for (std::size_t k = 0; k < ports.size(); ++k) {
        std::vector<PointSample>& samples = read[k];
        samples.reserve(ports[k]->points().size());
        ports[k]->points().read([&samples](std::size_t i, const PointReading& r) {
            PointSample s {i, std::nullopt, std::nullopt, r.quality};
            if (r.value) s.value = pointNumber(*r.value);
            if (r.goodTime != Clock::time_point {})
                s.lastGood = std::chrono::duration<double>(r.goodTime.time_since_epoch()).count();
            samples.push_back(s);
        });
    }
    auto labels = [](const PortHandle& port, const PointInfo& point, bool unit) {
        std::string l;
        appendLabel(l, "port", port.name());
        l += ',';
        appendLabel(l, "point", point.name);
        if (unit) {
            l += ',';
            appendLabel(l, "unit", point.unit);
        }
        return l;
    };
    appendHeader(out, "vxhost_point_value", "gauge",
                 "The point's last good value in engineering units (a bool 0 or 1), while stale too; "
                 "none for a text point or one never polled good.");
    for (std::size_t k = 0; k < ports.size(); ++k)
        for (const PointSample& s : read[k])
            if (s.value)
                appendSample(out, "vxhost_point_value", labels(*ports[k], ports[k]->points().list()[s.index], true), *s.value);
    appendHeader(out, "vxhost_point_last_good_seconds", "gauge",
                 "When the poll that gave the point's last good value began, as a Unix time.");
    for (std::size_t k = 0; k < ports.size(); ++k)
        for (const PointSample& s : read[k])
            if (s.lastGood)
                appendSample(out, "vxhost_point_last_good_seconds", labels(*ports[k], ports[k]->points().list()[s.index], false),
                             *s.lastGood);
    appendHeader(out, "vxhost_point_quality", "gauge", "The point's quality: 0 good, 1 stale, 2 bad (never polled good).");
    for (std::size_t k = 0; k < ports.size(); ++k)
        for (const PointSample& s : read[k])
            appendSample(out, "vxhost_point_quality", labels(*ports[k], ports[k]->points().list()[s.index], false),
                         s.quality == PointQuality::Good ? 0 : s.quality == PointQuality::Stale ? 1 : 2);
}

void appendRun(std::string& out, const FaceRun& run) {
    appendHeader(out, "vxhost_reloads_total", "counter", "Reloads of the configuration (SIGHUP), applied or refused.");
    appendSample(out, "vxhost_reloads_total", "result=\"applied\"", static_cast<double>(run.reloads(true)));
    appendSample(out, "vxhost_reloads_total", "result=\"refused\"", static_cast<double>(run.reloads(false)));
    // What the other faces measure, as they name it.
    for (const Measure& m : run.measures()) {
        appendHeader(out, m.name, m.type, m.help);
        for (const auto& [labels, value] : m.samples) appendSample(out, m.name, labels, value);
    }
}

}  // namespace

std::string metricsText(const FaceRun& run) {
    std::string out;
    run.withPorts([&](Ports ports) {
        appendPolls(out, ports);
        appendRetries(out, ports);
        appendDurations(out, ports);
        appendLines(out, ports);
        appendPoints(out, ports);
    });
    appendRun(out, run);
    return out;
}

}  // namespace vxhost
