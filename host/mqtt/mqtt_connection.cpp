#include "mqtt_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include "mqtt_client.h"
#include "mqtt_records.h"

namespace vxhost {
static_assert(MqttConnection::kUnsupportedVersion == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION);

MqttConnection::MqttConnection(const MqttSettings& settings, const std::string& clientId, const std::string& password,
                               int window, bool mqtt5, bool clean, const std::string& will, Events& events)
    : settings_(settings), mqtt5_(mqtt5), events_(events) {
    initMosquittoLibrary();
    mosq_ = mosquitto_new(clientId.c_str(), clean, this);
    if (!mosq_) {
        failure_ = std::string("cannot make a client: ") + std::strerror(errno);
        return;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, mqtt5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    // Small messages go at once; without it a sender that waits for
    // acknowledgements stalls on the delayed acknowledgements of TCP.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_int_option(mosq_, MOSQ_OPT_SEND_MAXIMUM, window);
    mosquitto_connect_callback_set(mosq_, &MqttConnection::onConnect);
    mosquitto_publish_callback_set(mosq_, &MqttConnection::onPublish);
    mosquitto_message_callback_set(mosq_, &MqttConnection::onMessage);
    mosquitto_log_callback_set(mosq_, &MqttConnection::onLog);
    std::string gateway = gatewayStatusTopic(settings.prefix);
    mosquitto_will_set(mosq_, gateway.c_str(), static_cast<int>(will.size()), will.data(), 1, true);
    if (int rc = setUpMqttClient(mosq_, settings, password); rc != MOSQ_ERR_SUCCESS) fail(rc);
}

MqttConnection::~MqttConnection() {
    if (mosq_) mosquitto_destroy(mosq_);
}

// Returns false whatever the code, so that callers can write `return fail(rc)`.
bool MqttConnection::fail(int rc) {
    // The library logs what OpenSSL said ("OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed").
    auto tls = lastLog_.rfind("::");
    // Tested first because the return code says less than the log line: the example above becomes
    // "TLS: certificate verify failed".
    if (lastLog_.rfind("OpenSSL Error", 0) == 0 && tls != std::string::npos) failure_ = "TLS: " + lastLog_.substr(tls + 2);
    else if (rc == MOSQ_ERR_ERRNO) failure_ = std::strerror(errno);
    else if (rc == MOSQ_ERR_CONN_LOST && !answered_) failure_ = "the connection was refused or closed before the broker answered";
    else if (rc == MOSQ_ERR_CONN_LOST) failure_ = "the broker closed the connection";
    else failure_ = mosquitto_strerror(rc);
    return false;
}

bool MqttConnection::start() {
    if (!mosq_ || !failure_.empty()) return false;
    BrokerAddress a = settings_.address();
    if (mqtt5_) {
        // The largest packet this client takes and how long the broker keeps
        // the session, as properties of its CONNECT.  The library takes
        // CONNECT properties only in its connect that blocks, and keeps them
        // for the connection's later connects; one it refuses for its port
        // before connecting leaves them kept, and the connect that does not
        // block sends them.
        mosquitto_property* properties = nullptr;
        int rc = mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, kMaxBrokerPacket);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                              static_cast<std::uint32_t>(kMqttWriteMaxAge.count()));
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_connect_bind_v5(mosq_, a.host.c_str(), -1, settings_.keepAlive, nullptr, properties);
        mosquitto_property_free_all(&properties);
        if (rc != MOSQ_ERR_INVAL) return fail(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_UNKNOWN : rc);
    }
    int rc = mosquitto_connect_async(mosq_, a.host.c_str(), a.port, settings_.keepAlive);
    if (rc != MOSQ_ERR_SUCCESS) return fail(rc);
    return true;
}

int MqttConnection::socket() const { return mosq_ ? mosquitto_socket(mosq_) : -1; }

bool MqttConnection::wantsWrite() const { return mosq_ && mosquitto_want_write(mosq_); }

bool MqttConnection::serve(short revents) {
    if (socket() < 0) return fail(MOSQ_ERR_NO_CONN);
    if (revents & POLLERR) {
        // A connection refused or cut: the socket says why.
        int error = 0;
        socklen_t size = sizeof error;
        // Reading SO_ERROR also clears it, so its text is stored at once.
        if (::getsockopt(socket(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0) {
            failure_ = std::strerror(error);
            return false;
        }
    }
    int rc = MOSQ_ERR_SUCCESS;
    // A hung-up socket is still read first, so that what the broker sent before closing can reach
    // the callbacks.
    if (revents & (POLLIN | POLLHUP | POLLERR)) rc = mosquitto_loop_read(mosq_, 1);
    // A socket hung up can bring nothing more (the library may not have seen it yet).
    if (rc == MOSQ_ERR_SUCCESS && (revents & POLLHUP)) rc = MOSQ_ERR_CONN_LOST;
    // Reading may have queued packets, such as acknowledgements, that poll() could not know of;
    // they are tried now instead of a round later.
    if (rc == MOSQ_ERR_SUCCESS && (revents & POLLOUT || mosquitto_want_write(mosq_))) rc = mosquitto_loop_write(mosq_, 1);
    // Pings and their timeouts are handled here, so serve() must also be called regularly when
    // nothing is ready, with revents 0.
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq_);
    if (rc != MOSQ_ERR_SUCCESS) return fail(rc);
    return socket() >= 0 || fail(MOSQ_ERR_CONN_LOST);
}

int MqttConnection::publish(const MqttMessage& m) { return publish(m.topic, m.payload, m.qos, m.retained); }

int MqttConnection::publish(const std::string& topic, std::string_view payload, int qos, bool retained) {
    int mid = 0;
    int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retained);
    if (rc == MOSQ_ERR_SUCCESS) return mid;
    // What the connection would refuse again, whenever it is sent.
    bool refused = rc == MOSQ_ERR_OVERSIZE_PACKET || rc == MOSQ_ERR_PAYLOAD_SIZE || rc == MOSQ_ERR_QOS_NOT_SUPPORTED ||
                   rc == MOSQ_ERR_MALFORMED_UTF8 || rc == MOSQ_ERR_INVAL;
    if (refused) {
        failure_ = mosquitto_strerror(rc);
        return kRefused;
    }
    fail(rc);
    return kGone;
}

// True means the request was handed over, not that the broker granted it.
bool MqttConnection::subscribe(const std::string& topic, int qos) {
    int rc = mosquitto_subscribe(mosq_, nullptr, topic.c_str(), qos);
    return rc == MOSQ_ERR_SUCCESS || fail(rc);
}

bool MqttConnection::unsubscribe(const std::string& topic) {
    int rc = mosquitto_unsubscribe(mosq_, nullptr, topic.c_str());
    return rc == MOSQ_ERR_SUCCESS || fail(rc);
}

void MqttConnection::disconnect() {
    if (!mosq_ || socket() < 0) return;
    mosquitto_disconnect(mosq_);
    // The goodbye is queued; write it (a broker that takes nothing gets no more tries).
    for (int i = 0; i < 10 && socket() >= 0 && mosquitto_want_write(mosq_); ++i) {
        pollfd p {socket(), POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0 || mosquitto_loop_write(mosq_, 1) != MOSQ_ERR_SUCCESS) break;
    }
}

std::string MqttConnection::reasonText(int code) { return mosquitto_reason_string(code); }

void MqttConnection::onConnect(mosquitto*, void* self, int code) {
    auto* c = static_cast<MqttConnection*>(self);
    // Set for a refusal too: any answer changes how fail() words a later loss.
    c->answered_ = true;
    c->events_.connected(code);
}

void MqttConnection::onPublish(mosquitto*, void* self, int mid) { static_cast<MqttConnection*>(self)->events_.published(mid); }

void MqttConnection::onMessage(mosquitto*, void* self, const mosquitto_message* m) {
    if (!m || !m->topic) return;
    // Both views point into the library's message, which is freed after the callback; a receiver
    // that keeps them must copy.
    static_cast<MqttConnection*>(self)->events_.message(
        m->topic, std::string_view(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)));
}

void MqttConnection::onLog(mosquitto*, void* self, int level, const char* text) {
    if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) && text) static_cast<MqttConnection*>(self)->lastLog_ = text;
}

}  // namespace vxhost
