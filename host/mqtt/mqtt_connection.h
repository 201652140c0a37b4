// One connection to the broker through libmosquitto, driven wholly by its
// owner's thread: the owner waits in poll() on socket() (for writing too when
// wantsWrite()) and calls serve() with what poll() saw; the library has no
// thread of its own.  A connection is used once: after it is lost the owner
// makes a new one, which knows nothing of the old one's messages.
//
// Its session is kept by the broker: a connection that does not start clean
// takes up the session of the one before it (with the same client id), and
// the broker delivers what came for it meanwhile, the write records above
// all.  Over MQTT 5 the broker keeps the session kMqttWriteMaxAge after the
// connection is lost, then lets it go; MQTT 3.1.1 has no such word.
//
// It speaks MQTT 5, which lets it tell the broker the largest packet it takes
// (kMaxBrokerPacket): the broker keeps back a larger message for this client
// instead of sending it, so that no one publishing to a write topic makes
// vxhost read a message of any size.  With MQTT 3.1.1 (a broker that takes
// no MQTT 5) there is no such word and the broker's own limit is the bound.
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

    // `window`: messages in flight at most; `mqtt5`: MQTT 5, else 3.1.1;
    // `clean`: the session starts anew (the broker forgets what it kept);
    // `will`: what the broker publishes, retained, on <prefix>/status when
    // the connection is lost without a goodbye.
    MqttConnection(const MqttSettings& settings, const std::string& clientId, const std::string& password, int window,
                   bool mqtt5, bool clean, const std::string& will, Events& events);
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
    // Hands a message to the connection; its message id, kGone when the
    // connection is gone, or kRefused when the message cannot go on this
    // connection (larger than the broker takes, a QoS it does not serve),
    // with failure() set.
    static constexpr int kGone = -1;
    static constexpr int kRefused = -2;
    int publish(const MqttMessage& message);
    int publish(const std::string& topic, std::string_view payload, int qos, bool retained);
    bool subscribe(const std::string& topic, int qos);
    bool unsubscribe(const std::string& topic);
    // Says goodbye to the broker (no will) and writes what is still queued.
    void disconnect();

    const std::string& failure() const { return failure_; }

    // The broker's answer to a connection in a version it does not speak (MQTT
    // 5's code; an MQTT 3.1.1 broker's answer is reported so too).
    static constexpr int kUnsupportedVersion = 0x84;
    // The library's words for a broker's reason code.
    static std::string reasonText(int code);

private:
    static void onConnect(mosquitto*, void* self, int code);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onLog(mosquitto*, void* self, int level, const char* text);
    bool fail(int rc);

    const MqttSettings& settings_;
    const bool mqtt5_;
    Events& events_;
    mosquitto* mosq_ = nullptr;
    std::string failure_;
    bool answered_ = false;  // the broker's CONNACK came
    std::string lastLog_;  // the library's last error line: what a TLS failure was
};

}  // namespace vxhost
