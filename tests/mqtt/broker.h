// A mosquitto of the test's own, on a free loopback port with its own
// configuration and persistence folder, that can be stopped and started
// again on the same port; and a subscriber that collects what arrives.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace vxhost::mqtttest {

// A test CA, a broker certificate for 127.0.0.1 and a client certificate,
// made with openssl in `dir`.
struct TlsFiles {
    explicit TlsFiles(const std::filesystem::path& dir);
    std::filesystem::path ca, caKey, server, serverKey, client, clientKey;
};

class Broker {
public:
    // `extra`: further lines of the configuration (e.g. a password file).
    // With `tls`, a second listener speaks TLS with its certificate and asks
    // every client for one signed by its CA.
    Broker(const std::filesystem::path& dir, const std::string& extra = "", const TlsFiles* tls = nullptr);
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    void start();  // returns once the port takes connections
    void stop();   // SIGTERM and wait: the broker saves its sessions
    int port() const { return port_; }
    std::string uri() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    std::string tlsUri() const { return "ssl://127.0.0.1:" + std::to_string(tlsPort_); }

private:
    std::filesystem::path dir_;
    int port_ = 0;
    int tlsPort_ = 0;
    pid_t pid_ = -1;
};

// A broker of MQTT 3.1.1 only, as far as connecting goes: a CONNECT of any
// other protocol level is answered as such a broker does (a 3.1.1 CONNACK
// refusing the version) and the connection closed; one of 3.1.1 is taken, and
// whatever follows is read and dropped.  It keeps the level of each CONNECT.
class Mqtt311Broker {
public:
    Mqtt311Broker();
    ~Mqtt311Broker();
    Mqtt311Broker(const Mqtt311Broker&) = delete;
    Mqtt311Broker& operator=(const Mqtt311Broker&) = delete;
    std::string uri() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    std::vector<int> levels() const;

private:
    void serve();
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ {false};
    mutable std::mutex mutex_;
    std::vector<int> levels_;
    std::thread thread_;
};

// A TCP relay on a free loopback port to a port of loopback (a broker's):
// cut() closes every connection through it and, until mend(), closes each
// new one at once.  The broker stays up and sees its clients go.
class Relay {
public:
    explicit Relay(int targetPort);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    std::string uri() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    void cut() { cut_ = true; }
    void mend() { cut_ = false; }

private:
    void serve();
    int listen_ = -1;
    int port_ = 0;
    int target_ = 0;
    std::atomic<bool> stop_ {false};
    std::atomic<bool> cut_ {false};
    std::thread thread_;
};

struct Received {
    std::string topic;
    std::string payload;
    bool retained = false;
};

class Subscriber {
public:
    // Subscribes to `filter` with QoS 1.  A persistent subscriber keeps its
    // session in the broker (clean session off) and reconnects by itself, so
    // that it misses nothing across a broker restart.
    Subscriber(const std::string& uri, const std::string& clientId, const std::string& filter, bool persistent = false);

    ~Subscriber();
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    std::vector<Received> received() const;
    std::vector<Received> on(const std::string& topic) const;
    // Waits until the messages satisfy `done`; false at the time-out.
    bool waitFor(const std::function<bool(const std::vector<Received>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void publish(const std::string& topic, const std::string& payload);

private:
    static void onConnect(mosquitto*, void* self, int code);
    static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onPublish(mosquitto*, void* self, int mid);
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    std::string filter_;
    mosquitto* mosq_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    std::set<int> published_;
    std::vector<Received> received_;
};

}  // namespace vxhost::mqtttest
