#include "metrics_text.h"

#include <charconv>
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
    });
    appendRun(out, run);
    return out;
}

}  // namespace vxhost
