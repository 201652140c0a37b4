// Loading a driver plug-in: dlopen(RTLD_NOW | RTLD_LOCAL), every export of the
// host interface looked up, and the interface version checked.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "vx_protocol.h"

namespace vxhost {

// Every export a plug-in must have, as (name) rows.
#define VXHOST_PLUGIN_EXPORTS(X)                 \
    X(ProtocolAlloc)                             \
    X(ProtocolFree)                              \
    X(ProtocolSetMember)                         \
    X(ProtocolInit)                              \
    X(ProtocolUnInit)                            \
    X(ProtocolRead)                              \
    X(ProtocolWriteBit)                          \
    X(ProtocolWriteWord)                         \
    X(ProtocolWriteBlock)                        \
    X(ProtocolDrawMethodTitle)                   \
    X(ProtocolDrawMethod)                        \
    X(ProtocolGetDriverTitle)                    \
    X(ProtocolGetDriverVersionMajor)             \
    X(ProtocolGetDriverVersionMinor)             \
    X(ProtocolGetErrMsg2)                        \
    X(ProtocolSetProcPlcDeviceReadContinue)      \
    X(ProtocolSetProcPlcDeviceWriteContinue)     \
    X(ProtocolSetProcPlcDeviceClear)             \
    X(ProtocolSetProcPlcDeviceEnable)            \
    X(ProtocolSetProcPlcDeviceSetCommState)      \
    X(ProtocolSetProcPlcDeviceSetCommBreak)      \
    X(ProtocolSetProcPlcDeviceClearCommBreak)    \
    X(ProtocolSetProcPlcDeviceGetInfo)           \
    X(ProtocolSetProcPlcDeviceSetInfo)           \
    X(ProtocolSetProcDisplaySendCode)            \
    X(ProtocolSetProcDisplaySendCodeNextLine)    \
    X(ProtocolSetProcDisplayRecvCode)            \
    X(ProtocolSetProcDisplayRecvCodeNextLine)    \
    X(ProtocolSetProcCodeStartEnd)               \
    X(ProtocolSetProcCodeMode)                   \
    X(ProtocolSetProcPokeValuePortWORD)          \
    X(ProtocolSetProcPokeValuePortDWORD)         \
    X(ProtocolSetProcPokeValuePortFLOAT)         \
    X(ProtocolSetProcPokeValuePortSTRING)        \
    X(ProtocolSetProcPokeValuePortDOUBLE)        \
    X(ProtocolSetProcPokeValuePortINT64)         \
    X(ProtocolSetProcPokeFlagPort)               \
    X(ProtocolSetProcPeekValuePortWORD)          \
    X(ProtocolSetProcPeekValuePortDWORD)         \
    X(ProtocolSetProcPeekValuePortFLOAT)         \
    X(ProtocolSetProcPeekValuePortSTRING)        \
    X(ProtocolSetProcPeekValuePortDOUBLE)        \
    X(ProtocolSetProcPeekValuePortINT64)         \
    X(ProtocolSetProcAddWaitWriteDigitalOut)     \
    X(ProtocolSetProcAddWaitWriteAnalogOut)      \
    X(ProtocolSetProcMessageDisplay)             \
    X(ProtocolSetProcPublic)

// The plug-in's exports, one typed pointer each, named as the export.
struct PluginApi {
#define VXHOST_DECLARE_EXPORT(name) decltype(&::name) name = nullptr;
    VXHOST_PLUGIN_EXPORTS(VXHOST_DECLARE_EXPORT)
#undef VXHOST_DECLARE_EXPORT
};

// The interface version this host speaks.
inline constexpr int kInterfaceMajor = 9;
inline constexpr int kInterfaceMinor = 0;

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
