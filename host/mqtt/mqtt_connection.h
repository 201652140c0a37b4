// One connection to the broker through libmosquitto, driven wholly by its
// owner's thread: the owner waits in poll() on socket() (for writing too when
// wantsWrite()) and calls serve() with what poll() saw; the library has no
// thread of its own.  A connection is used once: after it is lost the owner
// makes a new one, which knows nothing of the old one's messages.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "mqtt_buffer.h"
#include "mqtt_settings.h"

struct mosquitto;
struct mosquitto_message;

namespace vxhost {

class MqttConnection {
public:
    // What the connection reports, on the owner's thread, from within serve().
    class Events {
    public:
        virtual ~Events() = default;
        virtual void connected(int code) = 0;  // the broker's answer: 0 taken, else refused
        virtual void published(int mid) = 0;   // acknowledged (QoS 1) or written (QoS 0)
        virtual void message(std::string_view topic, std::string_view payload) = 0;
    };

    // `window`: messages in flight at most.
    MqttConnection(const MqttSettings& settings, const std::string& clientId, const std::string& password, int window,
                   Events& events);
    ~MqttConnection();
    MqttConnection(const MqttConnection&) = delete;
    MqttConnection& operator=(const MqttConnection&) = delete;

    // Starts connecting (the name is looked up here); false with failure() set.
    bool start();
    int socket() const;
    bool wantsWrite() const;
    // Reads and writes what poll() found ready (its revents) and keeps the
    // connection alive; false when the connection is gone, with failure() set.
    bool serve(short revents);
    // Hands a message to the connection; its message id, or -1 when the
    // connection is gone.
    int publish(const MqttMessage& message);
    int publish(const std::string& topic, std::string_view payload, int qos, bool retained);
    bool subscribe(const std::string& topic, int qos);
    // Says goodbye to the broker (no will) and writes what is still queued.
    void disconnect();

    const std::string& failure() const { return failure_; }

private:
    static void onConnect(mosquitto*, void* self, int code);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onLog(mosquitto*, void* self, int level, const char* text);
    bool fail(int rc);

    const MqttSettings& settings_;
    Events& events_;
    mosquitto* mosq_ = nullptr;
    std::string failure_;
    bool answered_ = false;  // the broker's CONNACK came
    std::string lastLog_;  // the library's last error line: what a TLS failure was
};

}  // namespace vxhost
