#include "callbacks.h"

#include <cstdio>
#include <cstring>
#include <type_traits>
#include <variant>

#include "forms.h"

namespace vxhost {

void PortRegistry::add(int number, PortEndpoint& endpoint) {
    std::unique_lock lock(mutex_);
    if (!ports_.try_emplace(number, &endpoint).second)
        throw std::invalid_argument("port number " + std::to_string(number) + " is already in use");
    generation_.fetch_add(1, std::memory_order_release);
}

void PortRegistry::remove(int number, const PortEndpoint& endpoint) {
    std::unique_lock lock(mutex_);
    auto it = ports_.find(number);
    if (it != ports_.end() && it->second == &endpoint) ports_.erase(it);
    generation_.fetch_add(1, std::memory_order_release);
}

PortEndpoint* PortRegistry::findLocked(int number) const {
    std::uint64_t generation = generation_.load(std::memory_order_acquire);
    std::shared_lock lock(mutex_);
    auto it = ports_.find(number);
    PortEndpoint* endpoint = it == ports_.end() ? nullptr : it->second;
    remembered() = Remembered {this, generation, number, endpoint};
    return endpoint;
}

TagStore& TagStore::instance() {
    static TagStore store;
    return store;
}

void TagStore::set(std::string_view tag, double value) {
    std::lock_guard lock(mutex_);
    tags_[std::string(tag)] = formatNumber(value);
}

bool TagStore::get(std::string_view tag, std::string& out) const {
    std::lock_guard lock(mutex_);
    auto it = tags_.find(tag);
    if (it == tags_.end()) return false;
    out = it->second;
    return true;
}

namespace {

// The port of a callback: the one this thread looked up last, or the
// registry's answer.  The lookup is kept out of line so that the callbacks'
// usual path stays short.
[[gnu::noinline]] PortEndpoint* lookUp(int number) { return PortRegistry::instance().find(number); }
inline PortEndpoint* port(int number) {
    PortEndpoint* p = PortRegistry::remembered(number);
    return p != nullptr ? p : lookUp(number);
}

template <typename T>
T peekAs(int number, ValueKind kind, int address) {
    PortEndpoint* p = port(number);
    if (!p) return T {};
    auto v = p->buffers().peek(kind, address);
    if (!v) return T {};
    return std::visit(
        [](const auto& x) -> T {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, std::string>)
                return T {};
            else
                return static_cast<T>(x);
        },
        *v);
}

// Serial device.
[[gnu::noinline]] int readContinueSlow(int device, unsigned char* buf, int count) {
    PortEndpoint* p = port(device);
    if (!p || !buf || count <= 0) return 0;
    return p->readInput({buf, static_cast<std::size_t>(count)});
}
// A plug-in takes its reply one byte per call: one buffered byte for the
// port this thread polls is handed out here, anything else the long way.
int onReadContinue(int device, unsigned char* buf, int count) {
    if (count == 1 && buf != nullptr) [[likely]] {
        if (PortEndpoint* p = PortRegistry::remembered(device); p != nullptr && p->takePlainByte(*buf)) return 1;
    }
    return readContinueSlow(device, buf, count);
}
int onWriteContinue(int device, const unsigned char* buf, int count) {
    PortEndpoint* p = port(device);
    if (!p || !buf || count <= 0) return 0;
    return p->writeOutput({buf, static_cast<std::size_t>(count)});
}
void onClear(int device) {
    if (PortEndpoint* p = port(device)) p->clearInput();
}
int onEnable(int, int) { return 1; }
int onSetCommState(int, unsigned int, int, int, int) { return 0; }
int onSetCommBreak(int) { return 0; }
int onClearCommBreak(int) { return 0; }
int onGetInfo(int, int, unsigned char*, int) { return 0; }
int onSetInfo(int, int, unsigned char*, int) { return 0; }

// Traffic display: the host traces the line itself, so the per-byte display
// adds nothing; the line ends close the trace lines.
void onSendCode(int, unsigned char) {}
void onRecvCode(int, unsigned char) {}
void onSendLineEnd(int number) {
    if (PortEndpoint* p = port(number)) p->endSentLine();
}
void onRecvLineEnd(int number) {
    if (PortEndpoint* p = port(number)) p->endReceivedLine();
}
int onCodeStartEnd(void*, int, int) { return 0; }
int onCodeMode(void*, int) { return 0; }

// Value buffers.
int onPokeWord(int number, int address, unsigned short value) {
    PortEndpoint* p = port(number);
    return p && p->buffers().storeWord(address, value) ? 1 : 0;
}
int onPokeDword(int number, int address, unsigned int value) {
    PortEndpoint* p = port(number);
    return p && p->buffers().storeDword(address, value) ? 1 : 0;
}
int onPokeFloat(int number, int address, double value) {
    PortEndpoint* p = port(number);
    return p && p->buffers().storeFloat(address, value) ? 1 : 0;
}
int onPokeString(int number, int address, const char* text) {
    PortEndpoint* p = port(number);
    if (!p) return 0;
    std::string_view t = text ? std::string_view(text, ::strnlen(text, kMaxStringLength)) : std::string_view {};
    return p->buffers().storeString(address, t) ? 1 : 0;
}
int onPokeDouble(int number, int address, double value) {
    PortEndpoint* p = port(number);
    return p && p->buffers().storeDouble(address, value) ? 1 : 0;
}
int onPokeInt64(int number, int address, long long value) {
    PortEndpoint* p = port(number);
    return p && p->buffers().storeInt64(address, value) ? 1 : 0;
}
int onPokeFlag(int, int, int, int) { return 0; }

unsigned short onPeekWord(int number, int address) { return peekAs<unsigned short>(number, ValueKind::Word, address); }
unsigned int onPeekDword(int number, int address) { return peekAs<unsigned int>(number, ValueKind::Dword, address); }
double onPeekFloat(int number, int address) { return peekAs<double>(number, ValueKind::Float, address); }
double onPeekDouble(int number, int address) { return peekAs<double>(number, ValueKind::Double, address); }
long long onPeekInt64(int number, int address) { return peekAs<long long>(number, ValueKind::Int64, address); }
int onPeekString(int number, int address, char* out) {
    PortEndpoint* p = port(number);
    if (!p || !out) return 0;
    auto v = p->buffers().peek(ValueKind::String, address);
    if (!v) return 0;
    const std::string& s = std::get<std::string>(*v);  // at most kMaxStringLength characters
    std::memcpy(out, s.c_str(), s.size() + 1);
    return 1;
}

int onWaitWriteDigital(int, int, unsigned short, const char*, unsigned short, unsigned short) { return 0; }
int onWaitWriteAnalog(int, int, unsigned short, const char*, unsigned short, double) { return 0; }
void onMessage(const char* text) {
    std::fprintf(stderr, "vxhost: plug-in message: %s\n", text ? text : "");
}

// Tags.
int onGetTagValueString(const char* tag, char* out) {
    if (!tag || !out) return 0;
    std::string value;
    if (!TagStore::instance().get(tag, value)) return 0;
    std::snprintf(out, VX_TEXT_BUFFER_SIZE, "%s", value.c_str());
    return 1;
}
int onSetTagValueDouble(const char* tag, double value) {
    if (!tag) return 0;
    TagStore::instance().set(tag, value);
    return 1;
}

}  // namespace

void registerHostCallbacks(const PluginApi& api) {
    api.ProtocolSetProcPlcDeviceReadContinue(&onReadContinue);
    api.ProtocolSetProcPlcDeviceWriteContinue(&onWriteContinue);
    api.ProtocolSetProcPlcDeviceClear(&onClear);
    api.ProtocolSetProcPlcDeviceEnable(&onEnable);
    api.ProtocolSetProcPlcDeviceSetCommState(&onSetCommState);
    api.ProtocolSetProcPlcDeviceSetCommBreak(&onSetCommBreak);
    api.ProtocolSetProcPlcDeviceClearCommBreak(&onClearCommBreak);
    api.ProtocolSetProcPlcDeviceGetInfo(&onGetInfo);
    api.ProtocolSetProcPlcDeviceSetInfo(&onSetInfo);
    api.ProtocolSetProcDisplaySendCode(&onSendCode);
    api.ProtocolSetProcDisplaySendCodeNextLine(&onSendLineEnd);
    api.ProtocolSetProcDisplayRecvCode(&onRecvCode);
    api.ProtocolSetProcDisplayRecvCodeNextLine(&onRecvLineEnd);
    api.ProtocolSetProcCodeStartEnd(&onCodeStartEnd);
    api.ProtocolSetProcCodeMode(&onCodeMode);
    api.ProtocolSetProcPokeValuePortWORD(&onPokeWord);
    api.ProtocolSetProcPokeValuePortDWORD(&onPokeDword);
    api.ProtocolSetProcPokeValuePortFLOAT(&onPokeFloat);
    api.ProtocolSetProcPokeValuePortSTRING(&onPokeString);
    api.ProtocolSetProcPokeValuePortDOUBLE(&onPokeDouble);
    api.ProtocolSetProcPokeValuePortINT64(&onPokeInt64);
    api.ProtocolSetProcPokeFlagPort(&onPokeFlag);
    api.ProtocolSetProcPeekValuePortWORD(&onPeekWord);
    api.ProtocolSetProcPeekValuePortDWORD(&onPeekDword);
    api.ProtocolSetProcPeekValuePortFLOAT(&onPeekFloat);
    api.ProtocolSetProcPeekValuePortSTRING(&onPeekString);
    api.ProtocolSetProcPeekValuePortDOUBLE(&onPeekDouble);
    api.ProtocolSetProcPeekValuePortINT64(&onPeekInt64);
    api.ProtocolSetProcAddWaitWriteDigitalOut(&onWaitWriteDigital);
    api.ProtocolSetProcAddWaitWriteAnalogOut(&onWaitWriteAnalog);
    api.ProtocolSetProcMessageDisplay(&onMessage);
    api.ProtocolSetProcPublic("ProtocolGetTagValueString", reinterpret_cast<void*>(&onGetTagValueString));
    api.ProtocolSetProcPublic("ProtocolSetTagValueDouble", reinterpret_cast<void*>(&onSetTagValueDouble));
}

}  // namespace vxhost
