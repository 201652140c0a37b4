// The port configuration file: which plug-in serves each port, its serial line,
// the keys handed to the plug-in and the scan methods to poll.  Parsing checks
// everything it can without opening anything; a fault is a ConfigError that
// names the file and line.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "buffer_sizes.h"
#include "line_settings.h"
#include "point.h"
#include "vx_protocol.h"

namespace vxhost {

// what() is "<file>:<line>: <reason>", or "<file>: <reason>" for line 0 (a
// fault that is not about one line).
class ConfigError : public std::runtime_error {
public:
    ConfigError(std::string file, int line, const std::string& reason);
    const std::string& file() const { return file_; }
    int line() const { return line_; }
    const std::string& reason() const { return reason_; }

private:
    std::string file_;
    int line_;
    std::string reason_;
};

// One scan method: the record exactly as written (handed to the plug-in as the
// value of "scanMethod") and the fields the host shows in its output.
struct ScanMethodConfig {
    int sourceLine = 0;
    std::string record;
    int index = 0;
    int valueType = 0;
    std::string stationName;
    unsigned station = 0;
    std::string dataType;
    unsigned long readAddress = 0;
    unsigned bufAddress = 0;
    unsigned readSize = 0;
    // The cells its polls store, as the port's plug-in says once it is loaded
    // (askCells, point_cells.h); none before.
    std::optional<VxMethodCells> cells;
};

// The buffer a scan method's value type (0 .. 5) names.
ValueKind valueTypeBuffer(int valueType);

// A `key = value` line of the file as written (its value's quotes taken off), with its line.
struct ConfigEntry {
    std::string key;
    std::string value;
    int line = 0;
};

struct PortConfig {
    std::string name;
    int sourceLine = 0;  // the [port ...] line

    std::string plugin;  // as written
    int pluginLine = 0;
    std::filesystem::path pluginPath;  // resolved by resolvePlugins()

    LineSettings line;
    int lineLine = 0;
    // The "connect_timeout" key (network lines): seconds a connect and an RFC
    // 2217 negotiation may take; copied into `line` when the port is complete.
    std::chrono::seconds connectTimeout = kDefaultConnectTimeout;
    int connectTimeoutLine = 0;
    // The "rs485", "rs485_delay_before" and "rs485_delay_after" keys (a local
    // tty): copied into `line` when the port is complete; the line of each (0: absent).
    Rs485Settings rs485 {};
    int rs485Line = 0;
    int rs485DelayLines[2] {};
    // The "retries" key: how often a failed poll is tried again at once
    // before it counts as failed.
    int retries = 0;

    // The "simulator" key: the vxsim command line (without --pty) of a device
    // that answers like this port's, used by `vxhost demo`; empty when absent.
    std::string simulator;
    // The keys of the faces (faces.h: a row's port key, the web view's
    // web_writes), as written, for their modules to read.
    std::vector<ConfigEntry> faceEntries;

    int number = 0;  // the "no" key: port and device number
    // Keys for ProtocolSetMember, in file order ("scanMethod" excluded), and
    // the line of each.
    std::vector<std::pair<std::string, std::string>> members;
    std::vector<int> memberLines;
    BufferSizes bufferSizes = defaultBufferSizes();
    int readTimeout = 0;  // MAX_TIME_OUT_READ, seconds
    int writeTimeout = 0; // MAX_TIME_OUT_WRITE, seconds
    std::vector<ScanMethodConfig> methods;
    // Every `key = value` of the section as written, in file order: two ports
    // with the same entries and plug-in file have the same settings.
    std::vector<std::pair<std::string, std::string>> entries;

    // The point list (point_list.h): the "points" key, a CSV file relative to
    // the configuration's folder, and the "point" lines; checked against the
    // port when its section ends.  Without either, pointsGenerated is set and
    // points is empty: the port's points are generated from its scan methods
    // (portPoints(), point_names.h) where they are served.
    std::string pointsFile;
    int pointsLine = 0;
    std::vector<PointDef> points;
    bool pointsGenerated = false;
};

// The port's protocol option text: its sScanProtocolOption key; empty when
// it has none.
std::string protocolOption(const PortConfig& port);

// True when the two ports' sections say the same (their place in the file aside).
bool sameSettings(const PortConfig& a, const PortConfig& b);

// A section of a face beside the ports, e.g. [mqtt]: its `key = value`
// lines as written, handed to that face's module (faces.h), which reads them.
struct ConfigSection {
    std::string name;
    int sourceLine = 0;  // the [name] line
    std::vector<ConfigEntry> entries;

    const ConfigEntry* find(std::string_view key) const;
};

struct HostConfig {
    std::string file;  // name used in messages
    std::filesystem::path directory;  // folder relative plug-in paths start from
    std::vector<PortConfig> ports;
    std::vector<ConfigSection> sections;

    const PortConfig* findPort(std::string_view name) const;
    const ConfigSection* findSection(std::string_view name) const;
};

// Something a configuration allows that is most likely not meant.
struct ConfigWarning {
    int line = 0;
    std::string text;
};
// The warnings of a parsed configuration, in file order: a read time-out that
// is missing or 0, and the millisecond time-outs, which no plug-in uses.
std::vector<ConfigWarning> configWarnings(const HostConfig& config);

// Refuses a port whose line is a file, a folder or a device that is not a
// terminal (a ConfigError at its "line" line).  A device that does not exist
// (yet) passes.  Opens nothing.
void checkLines(const HostConfig& config);

struct FaceRow;
// Parses the text of a configuration file; fileName is used in messages.
// The sections it takes beside the ports are those of the faces (each at
// most once): this vxhost's (faces.h), or those given.  A port's `points`
// file is read through `pointFiles` (none: such a port is a ConfigError).
HostConfig parseConfig(std::string_view text, std::string_view fileName, const PointFileSource& pointFiles = {});
HostConfig parseConfig(std::string_view text, std::string_view fileName, std::span<const FaceRow> faces,
                       const PointFileSource& pointFiles = {});

// The largest configuration file read.
inline constexpr std::size_t kMaxConfigSize = 1024 * 1024;

// Reads and parses a file ("-": standard input); a file that cannot be read
// (or is larger than kMaxConfigSize) is a ConfigError at line 0 with the reason.
// Point list files are read from the file's folder (standard input: the
// current folder).
HostConfig loadConfigFile(const std::filesystem::path& path);

// Finds each port's plug-in file, by path or by name, in the configuration's
// folder and the plug-in folders (plugin_lookup.h).  A plug-in found nowhere is
// a ConfigError at its "plugin" line, listing where it was looked for.
void resolvePlugins(HostConfig& config, std::span<const std::filesystem::path> pluginDirs);
inline void resolvePlugins(HostConfig& config, const std::filesystem::path& pluginDir) {
    resolvePlugins(config, std::span(&pluginDir, 1));
}

}  // namespace vxhost
