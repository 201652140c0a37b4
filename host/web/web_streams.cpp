/*
 * Fans each batch of event text out to the open browser streams and frames single events as
 * text/event-stream records. Closed streams leave the list lazily: admission, counting and
 * publishing each prune it first or last, so no separate clean-up call is needed.
 */
#include "web_streams.h"

#include <algorithm>

namespace vxhost {

void EventStreams::prune() {
    std::erase_if(streams_, [](const std::shared_ptr<HttpStream>& s) { return s->closed(); });
}

bool EventStreams::roomForOne() {
    prune();
    return streams_.size() < limits_.clients;
}

void EventStreams::add(std::shared_ptr<HttpStream> stream) { streams_.push_back(std::move(stream)); }

void EventStreams::publish(std::string text) {
    if (text.empty() || streams_.empty()) return;
    auto shared = std::make_shared<const std::string>(std::move(text));
    // A stream that closed by itself is skipped, so dropped_ counts refused sends only.
    for (const auto& s : streams_)
        if (!s->closed() && !s->send(shared, limits_.bytes)) ++dropped_;
    prune();
}

void EventStreams::closeAll() {
    for (const auto& s : streams_) s->close();
    streams_.clear();
}

std::size_t EventStreams::clients() {
    prune();
    return streams_.size();
}

std::string streamEvent(std::string_view name, std::string_view data) {
    std::string out = "event: " + std::string(name) + "\n";
    std::size_t start = 0;
    for (;;) {
        std::size_t end = data.find('\n', start);
        out += "data: ";
        out += data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += '\n';
        // Tested after writing, so empty data still gets one "data: " line, and "a\n" gives two.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    out += '\n';
    return out;
}

}  // namespace vxhost
