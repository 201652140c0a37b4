#include "PluginHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vxtest {

namespace {

constexpr const char* kUntouched = "<untouched>";

PluginHost* g_hosts[PluginHost::kSlots] = {};

void* g_handle = nullptr;  // the plug-in being bound by dlopen
void* DlLookup(const char* name) { return dlsym(g_handle, name); }

// The plain C callbacks of one slot, named as the interface names them; each
// reaches the slot's host.
template <int SLOT>
struct HostCallbacks {
    static PluginHost* H() { return g_hosts[SLOT]; }
    static int Recorded(const char* name, int number) {
        if (H() != nullptr) H()->Event(name, number);
        return 0;
    }

    static int PlcDeviceReadContinue(int device, unsigned char* buf, int count) {
        return H() != nullptr ? H()->OnRead(device, buf, count) : 0;
    }
    static int PlcDeviceWriteContinue(int device, const unsigned char* buf, int count) {
        return H() != nullptr ? H()->OnWrite(device, buf, count) : 0;
    }
    static void PlcDeviceClear(int device) {
        if (H() != nullptr) H()->OnClear(device);
    }
    static int PlcDeviceEnable(int device, int flag) { return H() != nullptr ? H()->OnEnable(device, flag) : 1; }
    static int PlcDeviceSetCommState(int device, unsigned, int, int, int) {
        return Recorded("PlcDeviceSetCommState", device);
    }
    static int PlcDeviceSetCommBreak(int device) { return Recorded("PlcDeviceSetCommBreak", device); }
    static int PlcDeviceClearCommBreak(int device) { return Recorded("PlcDeviceClearCommBreak", device); }
    static int PlcDeviceGetInfo(int device, int, unsigned char*, int) { return Recorded("PlcDeviceGetInfo", device); }
    static int PlcDeviceSetInfo(int device, int, unsigned char*, int) { return Recorded("PlcDeviceSetInfo", device); }
    static void DisplaySendCode(int port, unsigned char) { Recorded("DisplaySendCode", port); }
    static void DisplayRecvCode(int port, unsigned char) { Recorded("DisplayRecvCode", port); }
    static void DisplaySendCodeNextLine(int port) {
        if (H() != nullptr) H()->OnLineEnd("DisplaySendCodeNextLine", port, H()->SendLineCount());
    }
    static void DisplayRecvCodeNextLine(int port) {
        if (H() != nullptr) H()->OnLineEnd("DisplayRecvCodeNextLine", port, H()->RecvLineCount());
    }
    static int CodeStartEnd(void*, int, int) { return Recorded("CodeStartEnd", 0); }
    static int CodeMode(void*, int) { return Recorded("CodeMode", 0); }
    static int PokeValuePortWORD(int port, int address, unsigned short value) {
        return Stored(BufferType::Word, "PokeValuePortWORD", port, address, value, value, nullptr);
    }
    static int PokeValuePortDWORD(int port, int address, unsigned int value) {
        return Stored(BufferType::DWord, "PokeValuePortDWORD", port, address, value, value, nullptr);
    }
    static int PokeValuePortFLOAT(int port, int address, double value) {
        return Stored(BufferType::Float, "PokeValuePortFLOAT", port, address, value, 0, nullptr);
    }
    static int PokeValuePortSTRING(int port, int address, const char* text) {
        if (H() != nullptr && text == nullptr) H()->Fault("a text stored at " + std::to_string(address) + " is null");
        return Stored(BufferType::String, "PokeValuePortSTRING", port, address, 0, 0, text != nullptr ? text : "");
    }
    static int PokeValuePortDOUBLE(int port, int address, double value) {
        return Stored(BufferType::Double, "PokeValuePortDOUBLE", port, address, value, 0, nullptr);
    }
    static int PokeValuePortINT64(int port, int address, long long value) {
        return Stored(BufferType::Int64, "PokeValuePortINT64", port, address, static_cast<double>(value), value,
                      nullptr);
    }
    static int PokeFlagPort(int a, int, int, int) { return Recorded("PokeFlagPort", a); }
    static unsigned short PeekValuePortWORD(int port, int address) {
        return H() != nullptr ? H()->Peek("PeekValuePortWORD", port, H()->Buffers().word, address) : 0;
    }
    static unsigned int PeekValuePortDWORD(int port, int address) {
        return H() != nullptr ? H()->Peek("PeekValuePortDWORD", port, H()->Buffers().dword, address) : 0;
    }
    static double PeekValuePortFLOAT(int port, int address) {
        return H() != nullptr ? H()->Peek("PeekValuePortFLOAT", port, H()->Buffers().flt, address) : 0.0;
    }
    static int PeekValuePortSTRING(int port, int address, char* out) {
        if (H() == nullptr || out == nullptr) return 0;
        std::string s = H()->Peek("PeekValuePortSTRING", port, H()->Buffers().str, address);
        memcpy(out, s.c_str(), s.size() + 1);
        return 1;
    }
    static double PeekValuePortDOUBLE(int port, int address) {
        return H() != nullptr ? H()->Peek("PeekValuePortDOUBLE", port, H()->Buffers().dbl, address) : 0.0;
    }
    static long long PeekValuePortINT64(int port, int address) {
        return H() != nullptr ? H()->Peek("PeekValuePortINT64", port, H()->Buffers().int64, address) : 0;
    }
    static int AddWaitWriteDigitalOut(int a, int, unsigned short, const char*, unsigned short, unsigned short) {
        return Recorded("AddWaitWriteDigitalOut", a);
    }
    static int AddWaitWriteAnalogOut(int a, int, unsigned short, const char*, unsigned short, double) {
        return Recorded("AddWaitWriteAnalogOut", a);
    }
    static void MessageDisplay(const char*) { Recorded("MessageDisplay", 0); }
    // Registered by name (ProtocolSetProcPublic).
    static int TagGet(const char*, char* out) {
        Recorded("ProtocolGetTagValueString", 0);
        if (out != nullptr) out[0] = '\0';
        return 0;
    }
    static int TagSet(const char*, double) { return Recorded("ProtocolSetTagValueDouble", 0); }

    static int Stored(BufferType type, const char* name, int port, int address, double number, int64_t integer,
                      const char* text) {
        if (H() == nullptr) return 0;
        H()->Event(name, port);
        return H()->Store(type, port, address, number, integer, text);
    }

    // Every callback of the interface's list registered with the plug-in, or none.
    static void Register(const PluginApi& api, bool on) {
#define VXTEST_REGISTER(callback, type) api.ProtocolSetProc##callback(on ? type {&callback} : nullptr);
        VX_CALLBACK_LIST(VXTEST_REGISTER)
#undef VXTEST_REGISTER
        api.ProtocolSetProcPublic("ProtocolGetTagValueString",
                                  on ? reinterpret_cast<void*>(VxGetTagValueStringFn {&TagGet}) : nullptr);
        api.ProtocolSetProcPublic("ProtocolSetTagValueDouble",
                                  on ? reinterpret_cast<void*>(VxSetTagValueDoubleFn {&TagSet}) : nullptr);
    }
};

template <int... SLOTS>
void RegisterSlot(int slot, const PluginApi& api, bool on, std::integer_sequence<int, SLOTS...>) {
    ((slot == SLOTS ? HostCallbacks<SLOTS>::Register(api, on) : void()), ...);
}

}  // namespace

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

// The scripted line ----------------------------------------------------------

void ScriptedLine::QueueInput(int device, std::span<const uint8_t> bytes) {
    Pending& p = input_[device];
    p.bytes.insert(p.bytes.end(), bytes.begin(), bytes.end());
}

size_t ScriptedLine::PendingInput(int device) const {
    auto it = input_.find(device);
    return it != input_.end() ? it->second.bytes.size() - it->second.head : 0;
}

int ScriptedLine::ClearCount(int device) const {
    auto it = clears_.find(device);
    return it != clears_.end() ? it->second : 0;
}

void ScriptedLine::ClearRecords() {
    sent_.clear();
    clears_.clear();
}

ScriptedLine::Pending& ScriptedLine::PendingOf(int device) {
    if (last_ == nullptr || lastDevice_ != device) {
        last_ = &input_[device];
        lastDevice_ = device;
    }
    return *last_;
}

int ScriptedLine::Read(int device, unsigned char* buf, int count) {
    if (buf == nullptr || count <= 0) return 0;
    Pending& p = PendingOf(device);
    if (p.head == p.bytes.size()) {
        if (idle_) idle_();
        if (p.head == p.bytes.size()) return 0;
    }
    int n = static_cast<int>(std::min(p.bytes.size() - p.head, static_cast<size_t>(count)));
    if (n == 1)
        *buf = p.bytes[p.head];  // the one byte a read cycle asks for
    else
        memcpy(buf, p.bytes.data() + p.head, static_cast<size_t>(n));
    p.head += static_cast<size_t>(n);
    if (p.head == p.bytes.size()) {
        p.bytes.clear();
        p.head = 0;
    }
    return n;
}

int ScriptedLine::Write(int device, const unsigned char* buf, int count) {
    if (count < 0 || (buf == nullptr && count > 0)) return 0;
    std::span<const uint8_t> frame(buf, static_cast<size_t>(count));
    if (keepFrames_) {
        sent_.push_back({device, Bytes(frame.begin(), frame.end())});
        if (!answer_) return count;
        Bytes copy = sent_.back().bytes;  // the answer may send more
        answer_(device, std::span<const uint8_t>(copy));
    } else if (answer_) {
        answer_(device, frame);
    }
    return count;
}

void ScriptedLine::Clear(int device) { ++clears_[device]; }

// The host ---------------------------------------------------------------------

PluginHost::PluginHost(const std::string& pluginPath, int slot, bool global) {
    if (slot < 0 || slot >= kSlots || g_hosts[slot] != nullptr)
        throw std::runtime_error("PluginHost slot " + std::to_string(slot) + " is taken or does not exist");
    void* handle = dlopen(pluginPath.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
    if (handle == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    g_handle = handle;
    Bind(DlLookup, handle, slot);
}

PluginHost::PluginHost(SymbolLookup linked, int slot) {
    if (slot < 0 || slot >= kSlots || g_hosts[slot] != nullptr)
        throw std::runtime_error("PluginHost slot " + std::to_string(slot) + " is taken or does not exist");
    Bind(linked, nullptr, slot);
}

void PluginHost::Bind(SymbolLookup lookup, void* handle, int slot) {
    handle_ = handle;
    slot_ = slot;
    auto resolve = [&](const char* name, auto& out, bool needed) {
        void* p = lookup(name);
        if (p == nullptr && needed) {
            if (handle_ != nullptr) dlclose(handle_);
            throw std::runtime_error(std::string("plug-in lacks export ") + name);
        }
        out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(p);
    };
#define VXTEST_RESOLVE(name) resolve(#name, api_.name, true);
#define VXTEST_RESOLVE_REGISTRATION(callback, type) VXTEST_RESOLVE(ProtocolSetProc##callback)
#define VXTEST_RESOLVE_OPTIONAL(name) resolve(#name, api_.name, false);
    VX_EXPORT_LIST(VXTEST_RESOLVE, VXTEST_RESOLVE_REGISTRATION)
    VX_OPTIONAL_EXPORT_LIST(VXTEST_RESOLVE_OPTIONAL)
#undef VXTEST_RESOLVE_OPTIONAL
#undef VXTEST_RESOLVE_REGISTRATION
#undef VXTEST_RESOLVE
    g_hosts[slot_] = this;
    RegisterCallbacks(true);
}

PluginHost::~PluginHost() {
    for (void* port : ports_) {
        api_.ProtocolUnInit(port);
        api_.ProtocolFree(port);
    }
    RegisterCallbacks(false);
    g_hosts[slot_] = nullptr;
    if (handle_ != nullptr) dlclose(handle_);
}

void PluginHost::RegisterCallbacks(bool on) {
    RegisterSlot(slot_, api_, on, std::make_integer_sequence<int, kSlots> {});
}

void* PluginHost::CreatePort(const std::vector<Member>& members, bool init) {
    void* port = api_.ProtocolAlloc();
    if (port == nullptr) throw std::runtime_error("ProtocolAlloc returned no port");
    ports_.push_back(port);
    for (const auto& [key, value] : members) SetMember(port, key, value);
    if (init) InitPort(port);
    return port;
}

void PluginHost::SetMember(void* port, const std::string& key, const std::string& value) {
    api_.ProtocolSetMember(port, key.c_str(), value.c_str());
}

void PluginHost::InitPort(void* port) { api_.ProtocolInit(port); }

void PluginHost::ReleasePort(void* port) {
    auto it = std::find(ports_.begin(), ports_.end(), port);
    if (it == ports_.end()) return;
    ports_.erase(it);
    api_.ProtocolUnInit(port);
    api_.ProtocolFree(port);
}

std::string PluginHost::LastSentText() const {
    Bytes b = LastSent();
    return std::string(b.begin(), b.end());
}

void PluginHost::ClearRecords() {
    script_.ClearRecords();
    sendLineEnds_ = 0;
    recvLineEnds_ = 0;
    enableCalls_.clear();
    events_.clear();
    faults_.clear();
    stores_ = Stores {};
}

int PluginHost::EventCount(std::string_view name) const {
    int n = 0;
    for (const CallEvent& e : events_) n += e.name == name ? 1 : 0;
    return n;
}

// The callbacks' work ----------------------------------------------------------

void PluginHost::Event(const char* name, int number) {
    if (recording_.events) events_.push_back({name, number});
}

int PluginHost::OnRead(int device, unsigned char* buf, int count) {
    Event("PlcDeviceReadContinue", device);
    if (buf == nullptr || count < 1)
        Fault("a read of the line asked for " + std::to_string(count) + " bytes" + (buf == nullptr ? " into no buffer" : ""));
    return line_->Read(device, buf, count);
}

int PluginHost::OnWrite(int device, const unsigned char* buf, int count) {
    Event("PlcDeviceWriteContinue", device);
    if (count < 0 || (buf == nullptr && count > 0))
        Fault("a write to the line of " + std::to_string(count) + " bytes" + (buf == nullptr ? " from no buffer" : ""));
    return line_->Write(device, buf, count);
}

void PluginHost::OnClear(int device) {
    Event("PlcDeviceClear", device);
    line_->Clear(device);
}

int PluginHost::OnEnable(int device, int flag) {
    Event("PlcDeviceEnable", device);
    if (recording_.events) enableCalls_.emplace_back(device, flag);
    return 1;
}

void PluginHost::OnLineEnd(const char* name, int port, int& count) {
    Event(name, port);
    ++count;
}

int PluginHost::Store(BufferType type, int port, int address, double number, int64_t integer, const char* text) {
    if (recording_.buffers) {
        switch (type) {
            case BufferType::Word: stores_.word[address] = static_cast<uint16_t>(integer); break;
            case BufferType::DWord: stores_.dword[address] = static_cast<uint32_t>(integer); break;
            case BufferType::Float: stores_.flt[address] = number; break;
            case BufferType::String: stores_.str[address] = text; break;
            case BufferType::Double: stores_.dbl[address] = number; break;
            case BufferType::Int64: stores_.int64[address] = integer; break;
        }
    }
    if (recording_.storeLog)
        stores_.log.push_back(
            {type, port, address, number, type == BufferType::String ? std::string(text) : std::string(), integer});
    return 1;
}

// Work and texts -----------------------------------------------------------------

int PluginHost::ReadStep(void* port, unsigned char* state, int index) { return api_.ProtocolRead(port, state, index); }

ReadOutcome PluginHost::RunRead(void* port, int index, int maxCalls) {
    ReadOutcome out {VX_RESULT_CONTINUE, 0, 0};
    while (out.calls < maxCalls) {
        out.result = api_.ProtocolRead(port, &out.state, index);
        ++out.calls;
        if (out.result != VX_RESULT_CONTINUE) break;
    }
    return out;
}

int PluginHost::WriteWord(void* port, int station, unsigned address, double value, const char* kind,
                          unsigned short mode, const char* trailing) {
    return api_.ProtocolWriteWord(port, station, address, value, kind, mode, trailing);
}

int PluginHost::WriteBit(void* port, int station, unsigned address, unsigned short value, const char* kind,
                         unsigned short mode, const char* trailing) {
    return api_.ProtocolWriteBit(port, station, address, value, kind, mode, trailing);
}

int PluginHost::WriteBlock(void* port, int station, unsigned address, unsigned char* data, const char* kind,
                           unsigned short mode, const char* trailing, short blockSize, unsigned char blockType) {
    return api_.ProtocolWriteBlock(port, station, address, data, kind, mode, trailing, blockSize, blockType);
}

std::string PluginHost::ErrorText(void* port) const {
    std::vector<char> out(VX_TEXT_BUFFER_SIZE, '\0');
    api_.ProtocolGetErrMsg2(port, out.data());
    return out.data();
}

std::string PluginHost::DrawTitle(int x, int y, int charWidth, int charHeight) const {
    std::vector<char> out(VX_TEXT_BUFFER_SIZE, '\0');
    api_.ProtocolDrawMethodTitle(nullptr, x, y, charWidth, charHeight, out.data());
    return out.data();
}

std::string PluginHost::DrawMethod(void* port, int x, int y, int index, int charWidth, int charHeight) const {
    std::vector<char> out(VX_TEXT_BUFFER_SIZE, '\0');
    strcpy(out.data(), kUntouched);
    api_.ProtocolDrawMethod(port, x, y, index, charWidth, charHeight, out.data());
    return out.data();
}

std::string PluginHost::DriverTitle() const {
    std::vector<char> out(VX_TITLE_BUFFER_SIZE, '\0');
    api_.ProtocolGetDriverTitle(out.data());
    return out.data();
}

std::optional<VxWriteRules> PluginHost::WriteRules(const char* option, int operation, const char* kind,
                                                   unsigned address) const {
    if (api_.ProtocolGetWriteRules == nullptr) return std::nullopt;
    VxWriteRules rules {};
    api_.ProtocolGetWriteRules(option, operation, kind, address, &rules);
    return rules;
}

std::optional<VxMethodCells> PluginHost::MethodCells(const char* option, const std::string& record) const {
    if (api_.ProtocolGetMethodCells == nullptr) return std::nullopt;
    VxMethodCells cells {};
    api_.ProtocolGetMethodCells(option, record.c_str(), &cells);
    return cells;
}

}  // namespace vxtest
