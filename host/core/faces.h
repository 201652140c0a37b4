// The faces vxhost has, one row each: the face's name, the section of the
// port file it reads, its command-line flag, and its module with the entry
// point.  The core knows no face beyond its row: it hands the section's lines
// to the face's module (face/face.h), which checks them and starts the face.
// A new face is a folder of its own and a row here.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "face.h"

namespace vxhost {

// The commands whose runs take a face's flag.
enum FaceCommands : unsigned { kFlagOfPoll = 1, kFlagOfDemo = 2 };

struct FaceRow {
    std::string_view name;     // as a run names it (FaceRun::document)
    std::string_view section;  // the section of the port file it reads ("": none); rows may share one
    std::string_view portKey;  // a key of its own in a port's section ("": none)
    std::string_view flag;     // its command-line flag ("": none), which takes a value
    std::string_view flagHelp;
    unsigned flagOf;           // FaceCommands
    std::string_view module;   // its file in the module folder
    std::string_view entry;    // the FaceEntry it exports
    std::string_view what;     // how a fault of its module names it
};

inline constexpr FaceRow kFaceRows[] = {
    {"web", "web", "web_writes", "--http",
     "Serve a live web view at [ADDRESS:]PORT (address 127.0.0.1 unless given; port 0: any free one)",
     kFlagOfPoll | kFlagOfDemo, "vxhost_web.so", "vxhost_face_web", "the web view (--http)"},
    {"modbus-tcp", "modbus-tcp", "", "--modbus-tcp",
     "Serve the polled values as a Modbus TCP server at [ADDRESS:]PORT (address 127.0.0.1 unless given; port 0: any "
     "free one); the file's [modbus-tcp] section gives the rest",
     kFlagOfPoll | kFlagOfDemo, "vxhost_modbus_tcp.so", "vxhost_face_modbus_tcp", "the Modbus TCP server (--modbus-tcp)"},
    {"metrics", "web", "", "--metrics",
     "Serve the run's metrics (Prometheus text) at http://[ADDRESS:]PORT/metrics, without the web view",
     kFlagOfPoll | kFlagOfDemo, "vxhost_metrics.so", "vxhost_face_metrics", "serving the metrics (--metrics)"},
    {"mqtt", "mqtt", "", "--mqtt", "Publish to this MQTT broker, e.g. tcp://localhost:1883", kFlagOfDemo, "vxhost_mqtt.so",
     "vxhost_face_mqtt", "publishing to MQTT"},
    {"sparkplug", "sparkplug", "", "--sparkplug",
     "Publish as a Sparkplug B edge node to this MQTT broker, e.g. tcp://localhost:1883", kFlagOfDemo,
     "vxhost_sparkplug.so", "vxhost_face_sparkplug", "publishing by Sparkplug B"},
};

// The rows of this vxhost.
std::span<const FaceRow> faceRows();
// The row of a face; null for none.
const FaceRow* findFaceRow(std::string_view name, std::span<const FaceRow> rows = faceRows());

// Where the modules are: <exe_dir>/../lib/vantorix/vxhost, in the build's
// tree and the installed one alike, and never anywhere else.
std::filesystem::path moduleDir();
// The module of a row, loaded once and kept for the life of the process;
// throws std::runtime_error "<what> needs the module <path>, which does not
// load: <why>" (or names the entry point it lacks).
const FaceModule& faceModule(const FaceRow& row);

// The flags given on a command line, by flag.
using FaceFlags = std::map<std::string, std::string, std::less<>>;

// What the row's module is handed of a configuration for a command.
FaceInput faceInput(const HostConfig& config, std::string_view command, const FaceRow& row, const FaceFlags& flags = {});

// A face of a configuration, set up by its module.
struct SetUpFace {
    const FaceRow* row;
    std::unique_ptr<FaceSetup> setup;
};

// The faces of a configuration for a command: each row whose section the
// file has, whose key a port has or whose flag is given, in the order of the
// rows.  Its module's
// fault in the section is a ConfigError at its line; a FaceUsageError passes
// on, as does the std::runtime_error of a module that does not load.
std::vector<SetUpFace> setUpFaces(const HostConfig& config, std::string_view command, const FaceFlags& flags = {},
                                  std::span<const FaceRow> rows = faceRows());

}  // namespace vxhost
