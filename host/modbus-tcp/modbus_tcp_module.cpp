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
        std::string units;
        for (const vxhost::Port* p : ports) {
            int unit = settings.unitOf(p->config().name);
            units += (units.empty() ? "" : ", ") + p->config().name + " unit " +
                     std::to_string(unit >= 0 ? unit : p->config().number);
        }
        output.notice("modbus-tcp: serving " + units + " on " + server_.address());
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
        std::vector<std::string> unserved = server_.portsChanged(ports);
        std::string names;
        for (const std::string& n : unserved)
            if (std::find(told_.begin(), told_.end(), n) == told_.end()) {
                names += (names.empty() ? "" : ", ") + n;
                told_.push_back(n);
            }
        if (!names.empty())
            output_.notice("modbus-tcp: port(s) " + names +
                               " changed, removed or added by the reload are not served until vxhost starts again "
                               "(the unit of a changed or removed port answers 0Bh)",
                           vxhost::LogLevel::Warning);
    }

private:
    vxhost::ModbusTcpServer server_;
    vxhost::Output& output_;
    std::vector<std::string> told_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) std::unique_ptr<vxhost::RunService> vxhost_start_modbus_tcp(
    const vxhost::ModbusTcpSettings& settings, const std::vector<vxhost::Port*>& ports, vxhost::Output& output) {
    return std::make_unique<ModbusTcpService>(settings, ports, output);
}

static_assert(std::is_same_v<decltype(&vxhost_start_modbus_tcp), vxhost::ModbusTcpEntry>);
