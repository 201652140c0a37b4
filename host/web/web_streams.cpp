#include "web_streams.h"

#include <algorithm>

namespace vxhost {

std::shared_ptr<EventStreams::Client> EventStreams::open() {
    std::lock_guard lock(mutex_);
    if (shutdown_ || clients_.size() >= limits_.clients) return nullptr;
    auto client = std::make_shared<Client>();
    clients_.push_back(client);
    return client;
}

void EventStreams::publish(const std::string& event) {
    {
        std::lock_guard lock(mutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            Client& c = **it;
            bool fits = c.queue_.size() < limits_.events &&
                        (c.queue_.empty() || c.bytes_ + event.size() <= limits_.bytes);
            if (fits) {
                c.queue_.push_back(event);
                c.bytes_ += event.size();
                ++it;
            } else {
                c.dropped_ = true;
                c.queue_.clear();
                c.bytes_ = 0;
                ++dropped_;
                it = clients_.erase(it);
            }
        }
    }
    cv_.notify_all();
}

std::optional<std::vector<std::string>> EventStreams::take(Client& client, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, wait, [&] { return shutdown_ || client.dropped_ || !client.queue_.empty(); });
    if (shutdown_ || client.dropped_) return std::nullopt;
    std::vector<std::string> events(std::make_move_iterator(client.queue_.begin()),
                                    std::make_move_iterator(client.queue_.end()));
    client.queue_.clear();
    client.bytes_ = 0;
    return events;
}

void EventStreams::close(Client& client) {
    std::lock_guard lock(mutex_);
    std::erase_if(clients_, [&](const std::shared_ptr<Client>& c) { return c.get() == &client; });
}

void EventStreams::shutdown() {
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
        clients_.clear();
    }
    cv_.notify_all();
}

std::size_t EventStreams::clients() const {
    std::lock_guard lock(mutex_);
    return clients_.size();
}

std::size_t EventStreams::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::string streamEvent(std::string_view name, std::string_view data) {
    std::string out = "event: " + std::string(name) + "\n";
    std::size_t start = 0;
    for (;;) {
        std::size_t end = data.find('\n', start);
        out += "data: ";
        out += data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    out += '\n';
    return out;
}

}  // namespace vxhost
