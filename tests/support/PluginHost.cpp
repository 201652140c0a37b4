#include "PluginHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vxtest {

namespace {

PluginHost* g_active = nullptr;

constexpr const char* kUntouched = "<untouched>";

void* g_handle = nullptr;  // the plug-in being bound by dlopen
void* DlLookup(const char* name) { return dlsym(g_handle, name); }

template <typename Fn>
void Resolve(PluginHost::SymbolLookup lookup, const char* name, Fn& out) {
    void* p = lookup(name);
    if (p == nullptr) throw std::runtime_error(std::string("plug-in lacks export ") + name);
    out = reinterpret_cast<Fn>(p);
}

}  // namespace

// Plain C callbacks handed to the plug-in; each reaches the active host.
struct HostCallbacks {
    static int ReadContinue(int device, unsigned char* buf, int count) {
        if (g_active == nullptr || buf == nullptr || count <= 0) return 0;
        auto& queue = g_active->input_[device];
        if (queue.empty() && g_active->readIdle_) g_active->readIdle_();
        int n = static_cast<int>(std::min<size_t>(queue.size(), static_cast<size_t>(count)));
        for (int k = 0; k < n; ++k) {
            buf[k] = queue.front();
            queue.pop_front();
        }
        return n;
    }
    static int WriteContinue(int device, const unsigned char* buf, int count) {
        if (g_active == nullptr || count < 0) return 0;
        g_active->sent_.push_back({device, Bytes(buf, buf + count)});
        if (g_active->answer_) {
            Bytes frame = g_active->sent_.back().bytes;  // the answer may queue or send more
            g_active->answer_(device, std::span<const uint8_t>(frame));
        }
        return count;
    }
    static void Clear(int device) {
        if (g_active != nullptr) ++g_active->clears_[device];
    }
    static int Enable(int device, int flag) {
        if (g_active != nullptr) g_active->enableCalls_.emplace_back(device, flag);
        return 1;
    }
    static void SendNextLine(int) {
        if (g_active != nullptr) ++g_active->sendLineEnds_;
    }
    static void RecvNextLine(int) {
        if (g_active != nullptr) ++g_active->recvLineEnds_;
    }
    static void Log(BufferType type, int port, int address, double number, std::string text = {}) {
        g_active->stores_.log.push_back({type, port, address, number, std::move(text)});
    }
    static int PokeWord(int port, int address, unsigned short value) {
        if (g_active == nullptr) return 0;
        g_active->stores_.word[address] = value;
        Log(BufferType::Word, port, address, value);
        return 1;
    }
    static int PokeDWord(int port, int address, unsigned int value) {
        if (g_active == nullptr) return 0;
        g_active->stores_.dword[address] = value;
        Log(BufferType::DWord, port, address, value);
        return 1;
    }
    static int PokeFloat(int port, int address, double value) {
        if (g_active == nullptr) return 0;
        g_active->stores_.flt[address] = value;
        Log(BufferType::Float, port, address, value);
        return 1;
    }
    static int PokeString(int port, int address, const char* text) {
        if (g_active == nullptr) return 0;
        std::string s = text != nullptr ? text : "";
        g_active->stores_.str[address] = s;
        Log(BufferType::String, port, address, 0.0, s);
        return 1;
    }
    static int PokeDouble(int port, int address, double value) {
        if (g_active == nullptr) return 0;
        g_active->stores_.dbl[address] = value;
        Log(BufferType::Double, port, address, value);
        return 1;
    }
    static int PokeInt64(int port, int address, long long value) {
        if (g_active == nullptr) return 0;
        g_active->stores_.int64[address] = value;
        Log(BufferType::Int64, port, address, static_cast<double>(value));
        return 1;
    }
    static unsigned short PeekWord(int, int address) {
        return g_active ? Lookup(g_active->stores_.word, address) : 0;
    }
    static unsigned int PeekDWord(int, int address) {
        return g_active ? Lookup(g_active->stores_.dword, address) : 0;
    }
    static double PeekFloat(int, int address) { return g_active ? Lookup(g_active->stores_.flt, address) : 0.0; }
    static int PeekString(int, int address, char* out) {
        if (g_active == nullptr || out == nullptr) return 0;
        std::string s = Lookup(g_active->stores_.str, address);
        memcpy(out, s.c_str(), s.size() + 1);
        return 1;
    }
    static double PeekDouble(int, int address) { return g_active ? Lookup(g_active->stores_.dbl, address) : 0.0; }
    static long long PeekInt64(int, int address) { return g_active ? Lookup(g_active->stores_.int64, address) : 0; }

    template <typename Map>
    static typename Map::mapped_type Lookup(const Map& m, int address) {
        auto it = m.find(address);
        return it != m.end() ? it->second : typename Map::mapped_type {};
    }
};

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

PluginHost::PluginHost(const std::string& pluginPath) {
    if (g_active != nullptr) throw std::runtime_error("only one PluginHost may be alive at a time");
    void* handle = dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    g_handle = handle;
    Bind(DlLookup, handle);
}

PluginHost::PluginHost(SymbolLookup linked) {
    if (g_active != nullptr) throw std::runtime_error("only one PluginHost may be alive at a time");
    Bind(linked, nullptr);
}

void PluginHost::Bind(SymbolLookup lookup, void* handle) {
    handle_ = handle;
    auto Resolve = [&](const char* name, auto& out) {
        try {
            vxtest::Resolve(lookup, name, out);
        } catch (...) {
            if (handle_ != nullptr) dlclose(handle_);
            throw;
        }
    };

    Resolve("ProtocolAlloc", api_.Alloc);
    Resolve("ProtocolFree", api_.Free);
    Resolve("ProtocolSetMember", api_.SetMember);
    Resolve("ProtocolInit", api_.Init);
    Resolve("ProtocolUnInit", api_.UnInit);
    Resolve("ProtocolRead", api_.Read);
    Resolve("ProtocolWriteBit", api_.WriteBit);
    Resolve("ProtocolWriteWord", api_.WriteWord);
    Resolve("ProtocolWriteBlock", api_.WriteBlock);
    Resolve("ProtocolDrawMethodTitle", api_.DrawMethodTitle);
    Resolve("ProtocolDrawMethod", api_.DrawMethod);
    Resolve("ProtocolGetDriverTitle", api_.GetDriverTitle);
    Resolve("ProtocolGetDriverVersionMajor", api_.GetDriverVersionMajor);
    Resolve("ProtocolGetDriverVersionMinor", api_.GetDriverVersionMinor);
    Resolve("ProtocolGetErrMsg2", api_.GetErrMsg2);

    auto reg = [&](const char* name, auto fn) {
        using Fn = decltype(fn);
        void (*setter)(Fn) = nullptr;
        Resolve(name, setter);
        setter(fn);
    };
    reg("ProtocolSetProcPlcDeviceReadContinue", VxPlcDeviceReadContinueFn {&HostCallbacks::ReadContinue});
    reg("ProtocolSetProcPlcDeviceWriteContinue", VxPlcDeviceWriteContinueFn {&HostCallbacks::WriteContinue});
    reg("ProtocolSetProcPlcDeviceClear", VxPlcDeviceClearFn {&HostCallbacks::Clear});
    reg("ProtocolSetProcPlcDeviceEnable", VxPlcDeviceEnableFn {&HostCallbacks::Enable});
    reg("ProtocolSetProcDisplaySendCodeNextLine", VxDisplaySendCodeNextLineFn {&HostCallbacks::SendNextLine});
    reg("ProtocolSetProcDisplayRecvCodeNextLine", VxDisplayRecvCodeNextLineFn {&HostCallbacks::RecvNextLine});
    reg("ProtocolSetProcPokeValuePortWORD", VxPokeValuePortWORDFn {&HostCallbacks::PokeWord});
    reg("ProtocolSetProcPokeValuePortDWORD", VxPokeValuePortDWORDFn {&HostCallbacks::PokeDWord});
    reg("ProtocolSetProcPokeValuePortFLOAT", VxPokeValuePortFLOATFn {&HostCallbacks::PokeFloat});
    reg("ProtocolSetProcPokeValuePortSTRING", VxPokeValuePortSTRINGFn {&HostCallbacks::PokeString});
    reg("ProtocolSetProcPokeValuePortDOUBLE", VxPokeValuePortDOUBLEFn {&HostCallbacks::PokeDouble});
    reg("ProtocolSetProcPokeValuePortINT64", VxPokeValuePortINT64Fn {&HostCallbacks::PokeInt64});
    reg("ProtocolSetProcPeekValuePortWORD", VxPeekValuePortWORDFn {&HostCallbacks::PeekWord});
    reg("ProtocolSetProcPeekValuePortDWORD", VxPeekValuePortDWORDFn {&HostCallbacks::PeekDWord});
    reg("ProtocolSetProcPeekValuePortFLOAT", VxPeekValuePortFLOATFn {&HostCallbacks::PeekFloat});
    reg("ProtocolSetProcPeekValuePortSTRING", VxPeekValuePortSTRINGFn {&HostCallbacks::PeekString});
    reg("ProtocolSetProcPeekValuePortDOUBLE", VxPeekValuePortDOUBLEFn {&HostCallbacks::PeekDouble});
    reg("ProtocolSetProcPeekValuePortINT64", VxPeekValuePortINT64Fn {&HostCallbacks::PeekInt64});
    g_active = this;
}

PluginHost::~PluginHost() {
    for (void* port : ports_) {
        api_.UnInit(port);
        api_.Free(port);
    }
    g_active = nullptr;
    if (handle_ != nullptr) dlclose(handle_);
}

void* PluginHost::CreatePort(const std::vector<Member>& members, bool init) {
    void* port = api_.Alloc();
    if (port == nullptr) throw std::runtime_error("ProtocolAlloc returned no port");
    ports_.push_back(port);
    for (const auto& [key, value] : members) SetMember(port, key, value);
    if (init) InitPort(port);
    return port;
}

void PluginHost::SetMember(void* port, const std::string& key, const std::string& value) {
    api_.SetMember(port, key.c_str(), value.c_str());
}

void PluginHost::InitPort(void* port) { api_.Init(port); }

void PluginHost::ReleasePort(void* port) {
    auto it = std::find(ports_.begin(), ports_.end(), port);
    if (it == ports_.end()) return;
    ports_.erase(it);
    api_.UnInit(port);
    api_.Free(port);
}

void PluginHost::QueueInput(int device, std::span<const uint8_t> bytes) {
    auto& queue = input_[device];
    queue.insert(queue.end(), bytes.begin(), bytes.end());
}

size_t PluginHost::PendingInput(int device) const {
    auto it = input_.find(device);
    return it != input_.end() ? it->second.size() : 0;
}

std::string PluginHost::LastSentText() const {
    Bytes b = LastSent();
    return std::string(b.begin(), b.end());
}

int PluginHost::ClearCount(int device) const {
    auto it = clears_.find(device);
    return it != clears_.end() ? it->second : 0;
}

void PluginHost::ClearRecords() {
    sent_.clear();
    clears_.clear();
    sendLineEnds_ = 0;
    recvLineEnds_ = 0;
    enableCalls_.clear();
    stores_ = Stores {};
}

int PluginHost::ReadStep(void* port, unsigned char* state, int index) { return api_.Read(port, state, index); }

ReadOutcome PluginHost::RunRead(void* port, int index, int maxCalls) {
    ReadOutcome out {VX_RESULT_CONTINUE, 0, 0};
    while (out.calls < maxCalls) {
        out.result = api_.Read(port, &out.state, index);
        ++out.calls;
        if (out.result != VX_RESULT_CONTINUE) break;
        if (idle_) idle_();
    }
    return out;
}

int PluginHost::WriteWord(void* port, int station, unsigned address, double value, const char* kind,
                          unsigned short mode, const char* trailing) {
    return api_.WriteWord(port, station, address, value, kind, mode, trailing);
}

int PluginHost::WriteBit(void* port, int station, unsigned address, unsigned short value, const char* kind,
                         unsigned short mode, const char* trailing) {
    return api_.WriteBit(port, station, address, value, kind, mode, trailing);
}

int PluginHost::WriteBlock(void* port, int station, unsigned address, unsigned char* data, const char* kind,
                           unsigned short mode, const char* trailing, short blockSize, unsigned char blockType) {
    return api_.WriteBlock(port, station, address, data, kind, mode, trailing, blockSize, blockType);
}

std::string PluginHost::ErrorText(void* port) const {
    std::vector<char> out(VX_TEXT_BUFFER_SIZE, '\0');
    api_.GetErrMsg2(port, out.data());
    return out.data();
}

std::string PluginHost::DrawTitle(int x, int y, int charWidth, int charHeight) const {
    std::vector<char> out(VX_TEXT_BUFFER_SIZE, '\0');
    api_.DrawMethodTitle(nullptr, x, y, charWidth, charHeight, out.data());
    return out.data();
}

std::string PluginHost::DrawMethod(void* port, int x, int y, int index, int charWidth, int charHeight) const {
    std::vector<char> out(VX_TEXT_BUFFER_SIZE, '\0');
    strcpy(out.data(), kUntouched);
    api_.DrawMethod(port, x, y, index, charWidth, charHeight, out.data());
    return out.data();
}

std::string PluginHost::DriverTitle() const {
    std::vector<char> out(VX_TITLE_BUFFER_SIZE, '\0');
    api_.GetDriverTitle(out.data());
    return out.data();
}

std::vector<DrawnItem> ParseDrawnItems(std::string_view text) {
    std::vector<DrawnItem> items;
    size_t pos = 0;
    auto number = [&](int& out) {
        size_t comma = text.find(',', pos);
        if (comma == std::string_view::npos) return false;
        out = std::atoi(std::string(text.substr(pos, comma - pos)).c_str());
        pos = comma + 1;
        return true;
    };
    while (pos < text.size()) {
        DrawnItem item {};
        if (!number(item.x) || !number(item.y) || pos >= text.size() || text[pos] != '"') break;
        ++pos;
        while (pos < text.size()) {
            if (text[pos] == '"') {
                if (pos + 1 < text.size() && text[pos + 1] == '"') {
                    item.text += '"';
                    pos += 2;
                    continue;
                }
                ++pos;
                break;
            }
            item.text += text[pos++];
        }
        if (pos < text.size() && text[pos] == ',') ++pos;
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace vxtest
