#include "loader.h"

#include <dlfcn.h>

#include <array>
#include <system_error>

#include "config.h"
#include "results.h"

namespace vxhost {

// The result codes every face names are the plug-in interface's.
static_assert(kResultDone == VX_RESULT_DONE && kResultContinue == VX_RESULT_CONTINUE &&
              kResultBadReply == VX_RESULT_BAD_REPLY && kResultTimeout == VX_RESULT_TIMEOUT &&
              kResultOverflow == VX_RESULT_OVERFLOW && kResultError == VX_RESULT_ERROR &&
              kResultError2 == VX_RESULT_ERROR2);

std::unique_ptr<Plugin> Plugin::load(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw LoadError("plug-in " + path.string() + ": no such file");
    std::unique_ptr<Plugin> plugin(new Plugin);
    plugin->path_ = path;
    plugin->handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!plugin->handle_) {
        const char* why = ::dlerror();
        throw LoadError("plug-in " + path.string() + ": cannot load: " + (why ? why : "unknown error"));
    }
    PluginApi& api = plugin->api_;
#define VXHOST_LOOKUP_EXPORT(name)                                                                  \
    api.name = reinterpret_cast<decltype(api.name)>(::dlsym(plugin->handle_, #name));               \
    if (!api.name) throw LoadError("plug-in " + path.string() + ": missing export " #name);
#define VXHOST_LOOKUP_REGISTRATION(name, type) VXHOST_LOOKUP_EXPORT(ProtocolSetProc##name)
    VX_EXPORT_LIST(VXHOST_LOOKUP_EXPORT, VXHOST_LOOKUP_REGISTRATION)
#undef VXHOST_LOOKUP_REGISTRATION
#undef VXHOST_LOOKUP_EXPORT
#define VXHOST_LOOKUP_OPTIONAL(name) api.name = reinterpret_cast<decltype(api.name)>(::dlsym(plugin->handle_, #name));
    VX_OPTIONAL_EXPORT_LIST(VXHOST_LOOKUP_OPTIONAL)
#undef VXHOST_LOOKUP_OPTIONAL

    int major = api.ProtocolGetDriverVersionMajor();
    int minor = api.ProtocolGetDriverVersionMinor();
    if (major != kInterfaceMajor || minor != kInterfaceMinor)
        throw LoadError("plug-in " + path.string() + ": interface version " + std::to_string(major) + "." +
                        std::to_string(minor) + ", this host needs " + std::to_string(kInterfaceMajor) + "." +
                        std::to_string(kInterfaceMinor));
    plugin->major_ = major;
    plugin->minor_ = minor;
    std::array<char, VX_TITLE_BUFFER_SIZE + 1> title {};
    api.ProtocolGetDriverTitle(title.data());
    title.back() = '\0';
    plugin->title_ = title.data();
    return plugin;
}

VxMethodCells Plugin::methodCells(const std::string& option, const ScanMethodConfig& method) const {
    VxMethodCells cells {};
    if (api_.ProtocolGetMethodCells) {
        api_.ProtocolGetMethodCells(option.c_str(), method.record.c_str(), &cells);
    } else if (method.valueType >= 0 && method.valueType < VX_BUFFER_COUNT) {
        cells.buffers[method.valueType] = VxCells {method.bufAddress, method.readSize, 0};
    }
    return cells;
}

Plugin::~Plugin() {
    if (handle_) ::dlclose(handle_);
}

}  // namespace vxhost
