// The Sparkplug B face of a run: the edge node's session (session.h) on a
// libmosquitto client, in one sender thread of its own.  Each port is a
// device; its metrics are its points (face/points.h), with their names,
// types (a scaled whole type as Double), units, descriptions, deadbands and
// quality.  A port's listener only marks the port changed (or notes a change
// of its line); the sender thread reads the points of every changed port on
// its next turn (every 50 ms), one DDATA per port, so that no record wakes
// it.  A lost line is a DDEATH, an open one a DBIRTH.  Commands: NCMD
// "Node Control/Rebirth"; a DCMD writes a writable point of a port that
// `writes` names (the point's write in engineering units, checked by the
// port's rules and submitted as every face's write is); the new value comes
// back in DDATA with the next poll.  A write refused or failed is logged and
// changes nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "face.h"
#include "session.h"
#include "settings.h"

struct mosquitto;

namespace vxhost::sparkplug {

struct FaceSettings {
    SparkplugSettings connection;
    std::filesystem::path stateFile;  // empty: bdSeq starts at 0 each run
    std::vector<std::string> writePorts;  // the ports a DCMD may write (`writes`); none by default
};

class SparkplugFace final : public Face, public SessionOutput {
public:
    SparkplugFace(const FaceSettings& settings, FaceRun& run);
    ~SparkplugFace() override;
    void portsChanged(std::span<PortHandle* const> ports) override;
    void stop() override;
    bool finish() override;
    std::vector<Measure> measures() const override;

private:
    struct Cell {  // a point's cell
        ValueKind kind;
        int address;
    };
    struct Device;
    class Ear;

    void publish(const std::string& topic, const std::string& payload, int qos, bool retain) override;
    void disconnect() override;
    void log(const std::string& line) override;

    // A port's device, listened to.
    std::shared_ptr<Device> makeDevice(PortHandle& port);
    void loop();
    void turn();
    void setWill();
    void connect();
    void write(const Write& w);

    FaceRun& run_;
    FaceSettings settings_;
    std::string password_;
    // In the session's device order; a reload's set waits in nextDevices_
    // for the sender thread, which hands it to the session with the devices.
    std::vector<std::shared_ptr<Device>> devices_;
    std::optional<std::vector<std::shared_ptr<Device>>> nextDevices_;
    std::unique_ptr<Session> session_;
    mosquitto* mosq_ = nullptr;
    std::string host_;
    int port_ = 0;
    bool up_ = false;          // sender thread only
    bool everConnected_ = false;
    bool willSpent_ = false;   // a connection took the present will: the next needs a new bdSeq
    std::atomic<bool> stop_ {false};
    std::atomic<std::uint64_t> published_ {0};
    std::shared_ptr<std::atomic<std::uint64_t>> refused_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::mutex portsMutex_;  // the devices, their handles, nextDevices_ (a reload)
    std::thread thread_;
};

}  // namespace vxhost::sparkplug
