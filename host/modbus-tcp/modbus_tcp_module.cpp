// The Modbus TCP server's module (vxhost_modbus_tcp.so): the entry point
// through which vxhost starts the server for a run with [modbus-tcp] or
// --modbus-tcp.
#include <algorithm>
#include <type_traits>

#include "modbus_server.h"
#include "services.h"

namespace {

class ModbusTcpService final : public vxhost::RunService {
public:
    ModbusTcpService(const vxhost::ModbusTcpSettings& settings, const std::vector<vxhost::Port*>& ports,
                     vxhost::Output& output)
        : server_(settings, ports, output), output_(output) {
        server_.start();
        served_ = server_.served();
        output.notice("modbus-tcp: serving " + served_ + " on " + server_.address());
        // Modbus TCP has no login: whoever reaches the address may write what is mapped.
        const std::string& host = settings.listen.host;
        bool loopback = host.rfind("127.", 0) == 0 || host == "::1" || host == "localhost";
        if (!settings.writes.empty() && !loopback)
            output.notice("modbus-tcp: warning: any client that reaches " + server_.address() +
                          " may write the mapped registers (Modbus TCP has no login): keep it on a network only "
                          "the SCADA reaches");
    }
    void finish() override { server_.finish(); }
    void portsChanged(const std::vector<vxhost::Port*>& ports) override {
        for (const std::string& why : server_.portsChanged(ports))
            output_.notice("modbus-tcp: not served: " + why, vxhost::LogLevel::Warning);
        std::string served = server_.served();
        if (served != served_) output_.notice("modbus-tcp: serving " + served + " on " + server_.address());
        served_ = served;
    }

private:
    vxhost::ModbusTcpServer server_;
    vxhost::Output& output_;
    std::string served_;  // the ports last said to be served
};

}  // namespace

extern "C" __attribute__((visibility("default"))) std::unique_ptr<vxhost::RunService> vxhost_start_modbus_tcp(
    const vxhost::ModbusTcpSettings& settings, const std::vector<vxhost::Port*>& ports, vxhost::Output& output) {
    return std::make_unique<ModbusTcpService>(settings, ports, output);
}

static_assert(std::is_same_v<decltype(&vxhost_start_modbus_tcp), vxhost::ModbusTcpEntry>);
