#include "faces.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "paths.h"
#include "write_checker.h"

#ifndef VX_INSTALL_MODULE_DIR
#define VX_INSTALL_MODULE_DIR "lib/vantorix/vxhost"
#endif

namespace vxhost {

std::span<const FaceRow> faceRows() { return kFaceRows; }

const FaceRow* findFaceRow(std::string_view name, std::span<const FaceRow> rows) {
    for (const FaceRow& row : rows)
        if (row.name == name) return &row;
    return nullptr;
}

std::filesystem::path moduleDir() { return (executableDir() / ".." / VX_INSTALL_MODULE_DIR).lexically_normal(); }

const WriteChecker& plainWrites() {
    static const TargetWriteChecker plain {WriteTarget {}};
    return plain;
}

const FaceModule& faceModule(const FaceRow& row) {
    // Loaded once and kept: the face's threads and objects may outlive any one caller.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::filesystem::path path = moduleDir() / std::string(row.module);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        throw std::runtime_error(std::string(row.what) + " needs the module " + path.string() +
                                 ", which does not load: " + (why ? why : "unknown reason"));
    }
    ::dlerror();
    void* symbol = ::dlsym(handle, std::string(row.entry).c_str());
    if (symbol == nullptr)
        throw std::runtime_error(std::string(row.what) + ": the module " + path.string() + " has no entry point " +
                                 std::string(row.entry) + " (a module of another vxhost build?)");
    return reinterpret_cast<FaceEntry>(symbol)();
}

FaceInput faceInput(const HostConfig& config, std::string_view command, const FaceRow& row, const FaceFlags& flags) {
    FaceInput in;
    in.file = config.file;
    in.command = std::string(command);
    in.section.name = std::string(row.section);
    if (const ConfigSection* s = row.section.empty() ? nullptr : config.findSection(row.section)) {
        in.section.line = s->sourceLine;
        for (const ConfigEntry& e : s->entries) in.section.lines.push_back(SectionLine {e.key, e.value, e.line});
    }
    if (auto it = flags.find(row.flag); !row.flag.empty() && it != flags.end()) in.flag = it->second;
    for (const PortConfig& p : config.ports) {
        ConfiguredPort port {p.name, p.number, {}};
        for (const ConfigEntry& e : p.faceEntries)
            if (!row.portKey.empty() && e.key == row.portKey) port.lines.push_back(SectionLine {e.key, e.value, e.line});
        in.portKeys = in.portKeys || !port.lines.empty();
        in.ports.push_back(std::move(port));
    }
    in.writes = &plainWrites();
    return in;
}

std::vector<SetUpFace> setUpFaces(const HostConfig& config, std::string_view command, const FaceFlags& flags,
                                  std::span<const FaceRow> rows) {
    std::vector<SetUpFace> faces;
    for (const FaceRow& row : rows) {
        FaceInput in = faceInput(config, command, row, flags);
        if (!in.section.given() && !in.flag && !in.portKeys) continue;
        const FaceModule& module = faceModule(row);
        try {
            faces.push_back(SetUpFace {&row, module.setup(in)});
        } catch (const FaceError& e) {
            throw ConfigError(config.file, e.line(), e.reason());
        }
    }
    return faces;
}

}  // namespace vxhost
