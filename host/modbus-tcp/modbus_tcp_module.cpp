// The Modbus TCP server's module (vxhost_modbus_tcp.so): the face of a run
// with [modbus-tcp] or --modbus-tcp.
#include <algorithm>
#include <string>

#include "face.h"
#include "modbus_server.h"
#include "modbus_tcp_settings.h"

namespace {

using namespace vxhost;

class ModbusTcpFace final : public Face {
public:
    ModbusTcpFace(const ModbusTcpSettings& settings, FaceRun& run) : output_(run.log()), server_(settings, run) {
        server_.start();
        served_ = server_.served();
        output_.notice("modbus-tcp: serving " + served_ + " on " + server_.address());
        // Modbus TCP has no login: whoever reaches the address may write what is mapped.
        const std::string& host = settings.listen.host;
        bool loopback = host.rfind("127.", 0) == 0 || host == "::1" || host == "localhost";
        if (server_.takesWrites() && !loopback)
            output_.notice("modbus-tcp: warning: any client that reaches " + server_.address() +
                           " may write the mapped registers (Modbus TCP has no login): keep it on a network only "
                           "the SCADA reaches");
    }
    void stop() override { server_.finish(); }
    void portsChanged(std::span<PortHandle* const> ports) override {
        for (const std::string& why : server_.portsChanged(ports))
            output_.notice("modbus-tcp: not served: " + why, LogLevel::Warning);
        std::string served = server_.served();
        if (served != served_) output_.notice("modbus-tcp: serving " + served + " on " + server_.address());
        served_ = served;
    }

private:
    Log& output_;
    ModbusTcpServer server_;
    std::string served_;  // the ports last said to be served
};

class ModbusTcpSetup final : public FaceSetup {
public:
    ModbusTcpSetup(std::optional<ModbusTcpSettings> settings, const FaceSection& section)
        : settings_(std::move(settings)), section_(section.given()) {
        if (const SectionLine* listen = section.find("listen")) listenLine_ = listen->line;
        else listenLine_ = section.line;
    }
    bool wanted() const override { return settings_.has_value(); }
    std::string describe() const override { return section_ && settings_ ? describeModbusTcp(*settings_) : std::string(); }
    FaceNeeds needs() const override {
        FaceNeeds needs;
        if (section_ && settings_) needs.listens.push_back(FaceListen {listenLine_, settings_->listen.port});
        return needs;
    }
    std::unique_ptr<Face> start(FaceRun& run) override {
        return std::make_unique<ModbusTcpFace>(*settings_, run);
    }

private:
    std::optional<ModbusTcpSettings> settings_;
    bool section_;
    int listenLine_ = 0;
};

class ModbusTcpModule final : public FaceModule {
public:
    std::unique_ptr<FaceSetup> setup(const FaceInput& input) const override {
        return std::make_unique<ModbusTcpSetup>(modbusTcpSettings(input), input.section);
    }
};

}  // namespace

VXHOST_FACE_ENTRY(vxhost_face_modbus_tcp) {
    static const ModbusTcpModule module;
    return module;
}
