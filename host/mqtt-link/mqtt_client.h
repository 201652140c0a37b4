// A libmosquitto client set up for the connection of MqttLinkSettings: the
// library initialised once for the process, the user and password, and TLS
// for an ssl:// broker (the CA file, else the system's certificates; the
// client certificate with its key, in the certificate file unless key_file
// names another; the broker's certificate always checked).
#pragma once

#include <string>

#include "mqtt_link.h"

struct mosquitto;

namespace vxhost {

// libmosquitto's mosquitto_lib_init(), once for the process.
void initMosquittoLibrary();

// Sets the user, password and TLS of `settings` on the client; its
// MOSQ_ERR_* code (MOSQ_ERR_SUCCESS when all is set).
int setUpMqttClient(mosquitto* client, const MqttLinkSettings& settings, const std::string& password);

}  // namespace vxhost
