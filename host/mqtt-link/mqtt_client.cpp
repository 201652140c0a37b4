#include "mqtt_client.h"

#include <mutex>

#include <mosquitto.h>

namespace vxhost {

void initMosquittoLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

int setUpMqttClient(mosquitto* client, const MqttLinkSettings& settings, const std::string& password) {
    if (!settings.user.empty() || !password.empty())
        mosquitto_username_pw_set(client, settings.user.empty() ? nullptr : settings.user.c_str(),
                                  password.empty() ? nullptr : password.c_str());
    if (!settings.tls()) return MOSQ_ERR_SUCCESS;
    const char* ca = settings.caFile.empty() ? nullptr : settings.caFile.c_str();
    const char* cert = settings.certFile.empty() ? nullptr : settings.certFile.c_str();
    const char* key = settings.certFile.empty() ? nullptr
                      : settings.keyFile.empty() ? settings.certFile.c_str()
                                                 : settings.keyFile.c_str();
    // Without a CA file the system's certificates are trusted.
    if (!ca) mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    int rc = mosquitto_tls_set(client, ca, ca ? nullptr : "/etc/ssl/certs", cert, key, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(client, 1, nullptr, nullptr);  // the broker's certificate checked
    return rc;
}

}  // namespace vxhost
