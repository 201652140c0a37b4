// Loading a driver plug-in: dlopen(RTLD_NOW | RTLD_LOCAL), every export of the
// host interface looked up (the optional ones where the plug-in has them),
// and the interface version checked.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "vx_protocol.h"

namespace vxhost {

struct ScanMethodConfig;

// The plug-in's exports (every row of the interface's VX_EXPORT_LIST), one
// typed pointer each, named as the export.
struct PluginApi {
#define VXHOST_DECLARE_EXPORT(name) decltype(&::name) name = nullptr;
#define VXHOST_DECLARE_REGISTRATION(name, type) VXHOST_DECLARE_EXPORT(ProtocolSetProc##name)
    VX_EXPORT_LIST(VXHOST_DECLARE_EXPORT, VXHOST_DECLARE_REGISTRATION)
    // The optional exports: null when the plug-in has none.
    VX_OPTIONAL_EXPORT_LIST(VXHOST_DECLARE_EXPORT)
#undef VXHOST_DECLARE_REGISTRATION
#undef VXHOST_DECLARE_EXPORT
};

// The interface version this host speaks.
inline constexpr int kInterfaceMajor = VX_INTERFACE_VERSION_MAJOR;
inline constexpr int kInterfaceMinor = VX_INTERFACE_VERSION_MINOR;

class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Plugin {
public:
    // Loads the plug-in and checks its exports and version; throws LoadError
    // naming the file and the missing export or the fault.
    static std::unique_ptr<Plugin> load(const std::filesystem::path& path);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const PluginApi& api() const { return api_; }
    const std::filesystem::path& path() const { return path_; }
    const std::string& title() const { return title_; }
    // The interface version it reports, "9.0".
    std::string version() const { return std::to_string(major_) + "." + std::to_string(minor_); }
    // The cells the method's polls store on a port with the protocol option
    // text (ProtocolGetMethodCells).  A plug-in without that export stores
    // the method's read size of cells from its buffer address in the buffer
    // of its value type, and its addresses do not wrap.
    VxMethodCells methodCells(const std::string& option, const ScanMethodConfig& method) const;

private:
    Plugin() = default;
    void* handle_ = nullptr;
    std::filesystem::path path_;
    std::string title_;
    int major_ = 0;
    int minor_ = 0;
    PluginApi api_;
};

}  // namespace vxhost
