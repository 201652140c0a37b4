#include "metrics_text.h"

#include <charconv>
#include <vector>

#include "port.h"
#include "run_status.h"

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

std::string methodLabels(const Port& port, std::size_t i) {
    const ScanMethodConfig& m = port.config().methods[i];
    std::string labels;
    appendLabel(labels, "port", port.config().name);
    labels += ',';
    appendLabel(labels, "method", std::to_string(m.index));
    labels += ',';
    appendLabel(labels, "station", std::to_string(m.station));
    labels += ',';
    appendLabel(labels, "kind", m.dataType);
    return labels;
}

std::string portLabels(const Port& port) {
    std::string labels;
    appendLabel(labels, "port", port.config().name);
    return labels;
}

void appendPolls(std::string& out, const std::vector<Port*>& ports) {
    appendHeader(out, "vxhost_polls_total", "counter", "Polls by port, scan method and result code.");
    for (const Port* p : ports)
        for (std::size_t i = 0; i < p->metrics().methods(); ++i) {
            std::string labels = methodLabels(*p, i);
            const MethodCounters& m = p->metrics().method(i);
            for (std::size_t slot = 0; slot < kResultSlots; ++slot) {
                std::uint64_t n = m.results[slot].load(std::memory_order_relaxed);
                if (n == 0 && slot != 0) continue;  // code 1 always; the others once they occur
                std::string l = labels + ",";
                appendLabel(l, "code", slot < kCountedResults.size() ? std::to_string(kCountedResults[slot]) : "other");
                appendSample(out, "vxhost_polls_total", l, static_cast<double>(n));
            }
        }
}

void appendRetries(std::string& out, const std::vector<Port*>& ports) {
    appendHeader(out, "vxhost_poll_retries_total", "counter",
                 "Failed tries a poll made before its last (the port's retries), by port and scan method.");
    for (const Port* p : ports)
        for (std::size_t i = 0; i < p->metrics().methods(); ++i)
            appendSample(out, "vxhost_poll_retries_total", methodLabels(*p, i),
                         static_cast<double>(p->metrics().method(i).retries.load(std::memory_order_relaxed)));
}

void appendDurations(std::string& out, const std::vector<Port*>& ports) {
    appendHeader(out, "vxhost_poll_duration_seconds", "histogram", "How long the polls took, by port and scan method.");
    for (const Port* p : ports)
        for (std::size_t i = 0; i < p->metrics().methods(); ++i) {
            std::string labels = methodLabels(*p, i);
            const MethodCounters& m = p->metrics().method(i);
            // Read the buckets once: the count is their sum, so the two agree
            // even while the port polls on.
            std::uint64_t cumulative = 0;
            for (std::size_t b = 0; b < m.durations.size(); ++b) {
                cumulative += m.durations[b].load(std::memory_order_relaxed);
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
                         static_cast<double>(m.durationNs.load(std::memory_order_relaxed)) / 1e9);
            appendSample(out, "vxhost_poll_duration_seconds_count", labels, static_cast<double>(cumulative));
        }
}

void appendLines(std::string& out, const std::vector<Port*>& ports) {
    appendHeader(out, "vxhost_line_open", "gauge", "1 while the port's line is open, 0 while it is lost or not a terminal.");
    for (const Port* p : ports)
        appendSample(out, "vxhost_line_open", portLabels(*p), p->metrics().line() == LineState::Open ? 1 : 0);
    appendHeader(out, "vxhost_line_reconnects_total", "counter", "How often the port's lost line was opened again.");
    for (const Port* p : ports)
        appendSample(out, "vxhost_line_reconnects_total", portLabels(*p), static_cast<double>(p->metrics().reopens()));
}

void appendRun(std::string& out, const RunStatus& status) {
    appendHeader(out, "vxhost_reloads_total", "counter", "Reloads of the configuration (SIGHUP), applied or refused.");
    appendSample(out, "vxhost_reloads_total", "result=\"applied\"", static_cast<double>(status.reloads(true)));
    appendSample(out, "vxhost_reloads_total", "result=\"refused\"", static_cast<double>(status.reloads(false)));
    std::optional<PublisherCounts> mqtt = status.publisher();
    if (!mqtt) return;
    appendHeader(out, "vxhost_mqtt_delivered_total", "counter",
                 "MQTT messages acknowledged by the broker (QoS 1) or handed to the connection (QoS 0).");
    appendSample(out, "vxhost_mqtt_delivered_total", "", static_cast<double>(mqtt->delivered));
    appendHeader(out, "vxhost_mqtt_waiting", "gauge", "MQTT messages waiting to be sent or acknowledged.");
    appendSample(out, "vxhost_mqtt_waiting", "", static_cast<double>(mqtt->waiting));
    appendHeader(out, "vxhost_mqtt_dropped_total", "counter",
                 "MQTT messages dropped: pushed out of the full buffer, or QoS 0 while offline.");
    appendSample(out, "vxhost_mqtt_dropped_total", "reason=\"buffer full\"", static_cast<double>(mqtt->dropped));
    appendSample(out, "vxhost_mqtt_dropped_total", "reason=\"offline\"", static_cast<double>(mqtt->unsent));
}

}  // namespace

std::string metricsText(const RunStatus& status) {
    std::string out;
    status.withPorts([&](const std::vector<Port*>& ports) {
        appendPolls(out, ports);
        appendRetries(out, ports);
        appendDurations(out, ports);
        appendLines(out, ports);
    });
    appendRun(out, status);
    return out;
}

}  // namespace vxhost
