#include "services.h"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>

#include "paths.h"

#ifndef VX_INSTALL_MODULE_DIR
#define VX_INSTALL_MODULE_DIR "lib/vantorix/vxhost"
#endif

namespace vxhost {
namespace {

// The entry point `entry` of the module `file`, loaded once and kept for the
// life of the process (its threads and objects may outlive any one caller).
void* moduleEntry(const char* file, const char* entry, const char* service) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::filesystem::path path = moduleDir() / file;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        throw std::runtime_error(std::string(service) + " needs the module " + path.string() +
                                 ", which does not load: " + (why ? why : "unknown reason"));
    }
    dlerror();
    void* symbol = dlsym(handle, entry);
    if (symbol == nullptr)
        throw std::runtime_error(std::string(service) + ": the module " + path.string() + " has no entry point " +
                                 entry + " (a module of another vxhost build?)");
    return symbol;
}

}  // namespace

std::filesystem::path moduleDir() { return (executableDir() / ".." / VX_INSTALL_MODULE_DIR).lexically_normal(); }

std::unique_ptr<RunService> startWebView(const WebOptions& options, const std::vector<Port*>& ports, Output& output) {
    auto start = reinterpret_cast<WebViewEntry>(moduleEntry("vxhost_web.so", kWebViewEntry, "the web view (--http)"));
    return start(options, ports, output);
}

std::unique_ptr<RunService> startMqtt(const std::optional<MqttSettings>& settings, const std::vector<Port*>& ports,
                                      Output& output) {
    if (!settings) return nullptr;
    auto start = reinterpret_cast<MqttEntry>(moduleEntry("vxhost_mqtt.so", kMqttEntry, "publishing to MQTT"));
    return start(*settings, ports, output);
}

std::unique_ptr<RunService> startMetrics(const WebOptions& options, Output& output) {
    auto start = reinterpret_cast<MetricsEntry>(moduleEntry("vxhost_metrics.so", kMetricsEntry, "serving the metrics (--metrics)"));
    return start(options, output);
}

std::unique_ptr<RunService> startModbusTcp(const std::optional<ModbusTcpSettings>& settings,
                                           const std::vector<Port*>& ports, Output& output) {
    if (!settings) return nullptr;
    auto start = reinterpret_cast<ModbusTcpEntry>(
        moduleEntry("vxhost_modbus_tcp.so", kModbusTcpEntry, "the Modbus TCP server (--modbus-tcp)"));
    return start(*settings, ports, output);
}

}  // namespace vxhost
