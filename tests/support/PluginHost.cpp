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
    static void Event(const char* name, int number) {
        if (g_active != nullptr) g_active->events_.push_back({name, number});
    }
    static int ReadContinue(int device, unsigned char* buf, int count) {
        Event("PlcDeviceReadContinue", device);
        if (g_active == nullptr || buf == nullptr || count <= 0) return 0;
        auto& queue = g_active->input_[device];
        if (queue.empty() && g_active->idle_) g_active->idle_();
        int n = static_cast<int>(std::min<size_t>(queue.size(), static_cast<size_t>(count)));
        for (int k = 0; k < n; ++k) {
            buf[k] = queue.front();
            queue.pop_front();
        }
        return n;
    }
    static int WriteContinue(int device, const unsigned char* buf, int count) {
        Event("PlcDeviceWriteContinue", device);
        if (g_active == nullptr || count < 0) return 0;
        g_active->sent_.push_back({device, Bytes(buf, buf + count)});
        if (g_active->answer_) {
            Bytes frame = g_active->sent_.back().bytes;  // the answer may queue or send more
            g_active->answer_(device, std::span<const uint8_t>(frame));
        }
        return count;
    }
    static void Clear(int device) {
        Event("PlcDeviceClear", device);
        if (g_active != nullptr) ++g_active->clears_[device];
    }
    static int Enable(int device, int flag) {
        Event("PlcDeviceEnable", device);
        if (g_active != nullptr) g_active->enableCalls_.emplace_back(device, flag);
        return 1;
    }
    static void SendNextLine(int port) {
        Event("DisplaySendCodeNextLine", port);
        if (g_active != nullptr) ++g_active->sendLineEnds_;
    }
    static void RecvNextLine(int port) {
        Event("DisplayRecvCodeNextLine", port);
        if (g_active != nullptr) ++g_active->recvLineEnds_;
    }
    // The callbacks a plug-in may make that this host only records.
    static int SetCommState(int device, unsigned, int, int, int) { return Recorded("PlcDeviceSetCommState", device); }
    static int SetCommBreak(int device) { return Recorded("PlcDeviceSetCommBreak", device); }
    static int ClearCommBreak(int device) { return Recorded("PlcDeviceClearCommBreak", device); }
    static int GetInfo(int device, int, unsigned char*, int) { return Recorded("PlcDeviceGetInfo", device); }
    static int SetInfo(int device, int, unsigned char*, int) { return Recorded("PlcDeviceSetInfo", device); }
    static void SendCode(int port, unsigned char) { Event("DisplaySendCode", port); }
    static void RecvCode(int port, unsigned char) { Event("DisplayRecvCode", port); }
    static int CodeStartEnd(void*, int, int) { return Recorded("CodeStartEnd", 0); }
    static int CodeMode(void*, int) { return Recorded("CodeMode", 0); }
    static int PokeFlag(int a, int, int, int) { return Recorded("PokeFlagPort", a); }
    static int WaitDigital(int a, int, unsigned short, const char*, unsigned short, unsigned short) {
        return Recorded("AddWaitWriteDigitalOut", a);
    }
    static int WaitAnalog(int a, int, unsigned short, const char*, unsigned short, double) {
        return Recorded("AddWaitWriteAnalogOut", a);
    }
    static void Message(const char*) { Event("MessageDisplay", 0); }
    static int TagGet(const char*, char* out) {
        Event("ProtocolGetTagValueString", 0);
        if (out != nullptr) out[0] = '\0';
        return 0;
    }
    static int TagSet(const char*, double) { return Recorded("ProtocolSetTagValueDouble", 0); }
    static int Recorded(const char* name, int number) {
        Event(name, number);
        return 0;
    }
    static void Log(BufferType type, int port, int address, double number, std::string text = {}) {
        g_active->stores_.log.push_back({type, port, address, number, std::move(text)});
    }
    static int PokeWord(int port, int address, unsigned short value) {
        Event("PokeValuePortWORD", port);
        if (g_active == nullptr) return 0;
        g_active->stores_.word[address] = value;
        Log(BufferType::Word, port, address, value);
        return 1;
    }
    static int PokeDWord(int port, int address, unsigned int value) {
        Event("PokeValuePortDWORD", port);
        if (g_active == nullptr) return 0;
        g_active->stores_.dword[address] = value;
        Log(BufferType::DWord, port, address, value);
        return 1;
    }
    static int PokeFloat(int port, int address, double value) {
        Event("PokeValuePortFLOAT", port);
        if (g_active == nullptr) return 0;
        g_active->stores_.flt[address] = value;
        Log(BufferType::Float, port, address, value);
        return 1;
    }
    static int PokeString(int port, int address, const char* text) {
        Event("PokeValuePortSTRING", port);
        if (g_active == nullptr) return 0;
        std::string s = text != nullptr ? text : "";
        g_active->stores_.str[address] = s;
        Log(BufferType::String, port, address, 0.0, s);
        return 1;
    }
    static int PokeDouble(int port, int address, double value) {
        Event("PokeValuePortDOUBLE", port);
        if (g_active == nullptr) return 0;
        g_active->stores_.dbl[address] = value;
        Log(BufferType::Double, port, address, value);
        return 1;
    }
    static int PokeInt64(int port, int address, long long value) {
        Event("PokeValuePortINT64", port);
        if (g_active == nullptr) return 0;
        g_active->stores_.int64[address] = value;
        Log(BufferType::Int64, port, address, static_cast<double>(value));
        return 1;
    }
    static unsigned short PeekWord(int port, int address) {
        Event("PeekValuePortWORD", port);
        return g_active ? Lookup(g_active->stores_.word, address) : 0;
    }
    static unsigned int PeekDWord(int port, int address) {
        Event("PeekValuePortDWORD", port);
        return g_active ? Lookup(g_active->stores_.dword, address) : 0;
    }
    static double PeekFloat(int port, int address) {
        Event("PeekValuePortFLOAT", port);
        return g_active ? Lookup(g_active->stores_.flt, address) : 0.0;
    }
    static int PeekString(int port, int address, char* out) {
        Event("PeekValuePortSTRING", port);
        if (g_active == nullptr || out == nullptr) return 0;
        std::string s = Lookup(g_active->stores_.str, address);
        memcpy(out, s.c_str(), s.size() + 1);
        return 1;
    }
    static double PeekDouble(int port, int address) {
        Event("PeekValuePortDOUBLE", port);
        return g_active ? Lookup(g_active->stores_.dbl, address) : 0.0;
    }
    static long long PeekInt64(int port, int address) {
        Event("PeekValuePortINT64", port);
        return g_active ? Lookup(g_active->stores_.int64, address) : 0;
    }

    template <typename Map>
    static typename Map::mapped_type Lookup(const Map& m, int address) {
        auto it = m.find(address);
        return it != m.end() ? it->second : typename Map::mapped_type {};
    }
};

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string Hex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        if (!s.empty()) s += ' ';
        s += kDigits[b >> 4];
        s += kDigits[b & 0x0F];
    }
    return s;
}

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
    reg("ProtocolSetProcPlcDeviceSetCommState", VxPlcDeviceSetCommStateFn {&HostCallbacks::SetCommState});
    reg("ProtocolSetProcPlcDeviceSetCommBreak", VxPlcDeviceSetCommBreakFn {&HostCallbacks::SetCommBreak});
    reg("ProtocolSetProcPlcDeviceClearCommBreak", VxPlcDeviceClearCommBreakFn {&HostCallbacks::ClearCommBreak});
    reg("ProtocolSetProcPlcDeviceGetInfo", VxPlcDeviceGetInfoFn {&HostCallbacks::GetInfo});
    reg("ProtocolSetProcPlcDeviceSetInfo", VxPlcDeviceSetInfoFn {&HostCallbacks::SetInfo});
    reg("ProtocolSetProcDisplaySendCode", VxDisplaySendCodeFn {&HostCallbacks::SendCode});
    reg("ProtocolSetProcDisplayRecvCode", VxDisplayRecvCodeFn {&HostCallbacks::RecvCode});
    reg("ProtocolSetProcCodeStartEnd", VxCodeStartEndFn {&HostCallbacks::CodeStartEnd});
    reg("ProtocolSetProcCodeMode", VxCodeModeFn {&HostCallbacks::CodeMode});
    reg("ProtocolSetProcPokeFlagPort", VxPokeFlagPortFn {&HostCallbacks::PokeFlag});
    reg("ProtocolSetProcAddWaitWriteDigitalOut", VxAddWaitWriteDigitalOutFn {&HostCallbacks::WaitDigital});
    reg("ProtocolSetProcAddWaitWriteAnalogOut", VxAddWaitWriteAnalogOutFn {&HostCallbacks::WaitAnalog});
    reg("ProtocolSetProcMessageDisplay", VxMessageDisplayFn {&HostCallbacks::Message});
    void (*setPublic)(const char*, void*) = nullptr;
    Resolve("ProtocolSetProcPublic", setPublic);
    setPublic("ProtocolGetTagValueString", reinterpret_cast<void*>(VxGetTagValueStringFn {&HostCallbacks::TagGet}));
    setPublic("ProtocolSetTagValueDouble", reinterpret_cast<void*>(VxSetTagValueDoubleFn {&HostCallbacks::TagSet}));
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
    events_.clear();
    stores_ = Stores {};
}

int PluginHost::ReadStep(void* port, unsigned char* state, int index) { return api_.Read(port, state, index); }

ReadOutcome PluginHost::RunRead(void* port, int index, int maxCalls) {
    ReadOutcome out {VX_RESULT_CONTINUE, 0, 0};
    while (out.calls < maxCalls) {
        out.result = api_.Read(port, &out.state, index);
        ++out.calls;
        if (out.result != VX_RESULT_CONTINUE) break;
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
    return vxhost::parseDrawItems(text).value_or(std::vector<DrawnItem> {});
}

std::string ScanMethodRecord(size_t index, const ScanMethod& m) {
    return std::to_string(index) + "," + std::to_string(m.valueType) + "," + m.name + "," + std::to_string(m.station) +
           ",0," + m.kind + "," + std::to_string(m.address) + "," + std::to_string(m.hexAddress) + "," +
           std::to_string(m.buf) + "," + std::to_string(m.size) + "," + std::to_string(m.extra2) + "," +
           std::to_string(m.extra3) + ",0";
}

std::vector<PluginHost::Member> PortMembers(int no, int readTimeOut, int writeTimeOut, const std::string& option,
                                            const std::vector<ScanMethod>& methods) {
    std::vector<PluginHost::Member> members {
        {"no", std::to_string(no)},
        {"MAX_TIME_OUT_READ", std::to_string(readTimeOut)},
        {"MAX_TIME_OUT_WRITE", std::to_string(writeTimeOut)},
        {"sScanProtocolOption", option},
        {"nScanMethodHap", std::to_string(methods.size())},
    };
    for (size_t k = 0; k < methods.size(); ++k) members.emplace_back("scanMethod", ScanMethodRecord(k, methods[k]));
    return members;
}

int PluginHost::EventCount(std::string_view name) const {
    int n = 0;
    for (const CallEvent& e : events_) n += e.name == name ? 1 : 0;
    return n;
}

}  // namespace vxtest
