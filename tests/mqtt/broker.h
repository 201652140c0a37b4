// A mosquitto of the test's own, on a free loopback port with its own
// configuration and persistence folder, that can be stopped and started
// again on the same port; and a subscriber that collects what arrives.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mqtt {
class async_client;
}

namespace vxhost::mqtttest {

class Broker {
public:
    // `extra`: further lines of the configuration (e.g. a password file).
    Broker(const std::filesystem::path& dir, const std::string& extra = "");
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    void start();  // returns once the port takes connections
    void stop();   // SIGTERM and wait: the broker saves its sessions
    int port() const { return port_; }
    std::string uri() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

private:
    std::filesystem::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

struct Received {
    std::string topic;
    std::string payload;
    bool retained = false;
    bool duplicate = false;  // the broker's own second delivery (DUP flag) of a message it sent this client
};

class Subscriber {
public:
    // Subscribes to `filter` with QoS 1.  A persistent subscriber keeps its
    // session in the broker (clean session off) and reconnects by itself, so
    // that it misses nothing across a broker restart.
    Subscriber(const std::string& uri, const std::string& clientId, const std::string& filter, bool persistent = false);
    ~Subscriber();

    std::vector<Received> received() const;
    std::vector<Received> on(const std::string& topic) const;
    // Waits until the messages satisfy `done`; false at the time-out.
    bool waitFor(const std::function<bool(const std::vector<Received>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void publish(const std::string& topic, const std::string& payload);

private:
    class Callback;
    std::unique_ptr<Callback> callback_;
    std::unique_ptr<mqtt::async_client> client_;
    mutable std::mutex mutex_;
    std::vector<Received> received_;
};

}  // namespace vxhost::mqtttest
