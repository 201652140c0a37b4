// In-memory host for plug-in tests: loads a driver plug-in with dlopen, registers
// plain C callbacks that reach the one active PluginHost, scripts the device's
// bytes and records what the plug-in sends, stores and displays.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "describe.h"
#include "vx_protocol.h"

namespace vxtest {

using Bytes = std::vector<uint8_t>;

// The text's characters as bytes.
Bytes ToBytes(std::string_view text);
// The bytes as upper-case hex pairs separated by blanks ("01 03 FF").
std::string Hex(std::span<const uint8_t> bytes);

enum class BufferType { Word, DWord, Float, String, Double, Int64 };

// One store callback, in call order.
struct StoreRecord {
    BufferType type;
    int port;
    int address;
    double number;  // numeric stores (INT64 converted)
    std::string text;  // STRING stores
};

// The host's value buffers as the plug-in filled them, keyed by address.
struct Stores {
    std::map<int, uint16_t> word;
    std::map<int, uint32_t> dword;
    std::map<int, double> flt;
    std::map<int, std::string> str;
    std::map<int, double> dbl;
    std::map<int, int64_t> int64;
    std::vector<StoreRecord> log;

    bool Empty() const { return log.empty(); }
};

struct SentFrame {
    int device;
    Bytes bytes;
};

// One callback the plug-in made, in call order: its name (without the
// registration prefix, e.g. "PlcDeviceClear") and its first number argument
// (the device or port number; 0 where it has none).
struct CallEvent {
    std::string name;
    int number;
};

// The final result of a read cycle run by RunRead.
struct ReadOutcome {
    int result;
    int calls;
    unsigned char state;
};

// The exports of a plug-in, resolved by name.
struct PluginApi {
    decltype(&ProtocolAlloc) Alloc;
    decltype(&ProtocolFree) Free;
    decltype(&ProtocolSetMember) SetMember;
    decltype(&ProtocolInit) Init;
    decltype(&ProtocolUnInit) UnInit;
    decltype(&ProtocolRead) Read;
    decltype(&ProtocolWriteBit) WriteBit;
    decltype(&ProtocolWriteWord) WriteWord;
    decltype(&ProtocolWriteBlock) WriteBlock;
    decltype(&ProtocolDrawMethodTitle) DrawMethodTitle;
    decltype(&ProtocolDrawMethod) DrawMethod;
    decltype(&ProtocolGetDriverTitle) GetDriverTitle;
    decltype(&ProtocolGetDriverVersionMajor) GetDriverVersionMajor;
    decltype(&ProtocolGetDriverVersionMinor) GetDriverVersionMinor;
    decltype(&ProtocolGetErrMsg2) GetErrMsg2;
};

class PluginHost {
public:
    using Member = std::pair<std::string, std::string>;
    // Called after each frame the plug-in sends; may queue the device's answer.
    using AnswerFn = std::function<void(int device, std::span<const uint8_t> frame)>;

    // Finds an export of the plug-in by name, or null.
    using SymbolLookup = void* (*)(const char* name);

    // Loads the plug-in and registers the callbacks; throws std::runtime_error
    // when the plug-in or one of its exports is missing.  Only one PluginHost
    // may be alive at a time.
    explicit PluginHost(const std::string& pluginPath);
    // A plug-in linked into the test program (LinkedPlugin.h gives the lookup).
    explicit PluginHost(SymbolLookup linked);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    const PluginApi& Api() const { return api_; }

    // Ports: allocated, configured with the pairs in order, and initialised
    // unless init is false.  The host releases its ports when it goes.
    void* CreatePort(const std::vector<Member>& members, bool init = true);
    void SetMember(void* port, const std::string& key, const std::string& value);
    void InitPort(void* port);
    void ReleasePort(void* port);  // ProtocolUnInit and ProtocolFree

    // Device input.
    void QueueInput(int device, std::span<const uint8_t> bytes);
    void QueueInput(int device, std::string_view text) {
        Bytes bytes = ToBytes(text);
        QueueInput(device, std::span<const uint8_t>(bytes));
    }
    size_t PendingInput(int device) const;
    void SetAnswer(AnswerFn answer) { answer_ = std::move(answer); }
    // Called whenever the plug-in asks for a byte and none is queued: the
    // host's wait for input.  A test lets its clock run here (a blocking write
    // polls without pause, so this is how it reaches its time-out), and may
    // queue the device's answer, which the same call then delivers.
    void SetIdle(std::function<void()> idle) { idle_ = std::move(idle); }

    // Recorded traffic.
    const std::vector<SentFrame>& Sent() const { return sent_; }
    Bytes LastSent() const { return sent_.empty() ? Bytes {} : sent_.back().bytes; }
    std::string LastSentText() const;
    int ClearCount(int device) const;
    int SendLineEnds() const { return sendLineEnds_; }
    int RecvLineEnds() const { return recvLineEnds_; }
    const std::vector<std::pair<int, int>>& EnableCalls() const { return enableCalls_; }
    // Every callback made, in order.
    const std::vector<CallEvent>& Events() const { return events_; }
    int EventCount(std::string_view name) const;
    // Forgets sent frames, counts and stores (not the queued input).
    void ClearRecords();

    Stores& Buffers() { return stores_; }

    // Work.
    int ReadStep(void* port, unsigned char* state, int index);
    // Runs one read cycle from state 0 until a result other than 2, at most maxCalls calls.
    ReadOutcome RunRead(void* port, int index, int maxCalls = 10000);
    int WriteWord(void* port, int station, unsigned address, double value, const char* kind, unsigned short mode = 0,
                  const char* trailing = "");
    int WriteBit(void* port, int station, unsigned address, unsigned short value, const char* kind,
                 unsigned short mode = 0, const char* trailing = "");
    int WriteBlock(void* port, int station, unsigned address, unsigned char* data, const char* kind,
                   unsigned short mode, const char* trailing, short blockSize, unsigned char blockType);

    // Texts.
    std::string ErrorText(void* port) const;
    std::string DrawTitle(int x, int y, int charWidth, int charHeight) const;
    // The description, or the marker text "<untouched>" when the plug-in left the buffer as it was.
    std::string DrawMethod(void* port, int x, int y, int index, int charWidth, int charHeight) const;
    std::string DriverTitle() const;

private:
    friend struct HostCallbacks;

    void Bind(SymbolLookup lookup, void* handle);

    void* handle_ = nullptr;
    std::function<void()> idle_;
    PluginApi api_ {};
    std::vector<void*> ports_;
    std::map<int, std::deque<uint8_t>> input_;
    AnswerFn answer_;
    std::vector<SentFrame> sent_;
    std::map<int, int> clears_;
    int sendLineEnds_ = 0;
    int recvLineEnds_ = 0;
    std::vector<std::pair<int, int>> enableCalls_;
    std::vector<CallEvent> events_;
    Stores stores_;
};

// The positioned items "x,y,\"text\"," of a description text, split apart
// (the host's own reading of a description; nothing when it is not one).
using DrawnItem = vxhost::DrawItem;
std::vector<DrawnItem> ParseDrawnItems(std::string_view description);

// What a scan method holds when a test leaves a field out; a driver's tests
// derive their own (its usual kind, station, size, value type, name).
struct ScanDefaults {
    static constexpr const char* kind = "DATA";
    static constexpr int size = 1;
    static constexpr int station = 1;
    static constexpr int valueType = 0;
    static constexpr const char* name = "meter";
};

// One scan method as a host configures it, and its 13-field record: the one
// fixture record of every driver's tests.
template <class Defaults = ScanDefaults>
struct ScanMethodOf {
    std::string kind = Defaults::kind;
    unsigned address = 0;
    int size = Defaults::size;
    int station = Defaults::station;
    int buf = 100;
    int valueType = Defaults::valueType;
    int hexAddress = 0;
    std::string name = Defaults::name;
    unsigned extra2 = 0;
    unsigned extra3 = 0;
};
using ScanMethod = ScanMethodOf<>;

std::string ScanMethodRecord(size_t index, const ScanMethod& m);
template <class Defaults>
std::string ScanMethodRecord(size_t index, const ScanMethodOf<Defaults>& m) {
    return ScanMethodRecord(index, ScanMethod {m.kind, m.address, m.size, m.station, m.buf, m.valueType,
                                               m.hexAddress, m.name, m.extra2, m.extra3});
}

// The configuration of a port: number, time-outs in seconds, protocol option
// text, then nScanMethodHap and the scan methods, in the order a host sends them.
std::vector<PluginHost::Member> PortMembers(int no, int readTimeOut, int writeTimeOut, const std::string& option,
                                            const std::vector<ScanMethod>& methods);
template <class Defaults>
std::vector<PluginHost::Member> PortMembers(int no, int readTimeOut, int writeTimeOut, const std::string& option,
                                            const std::vector<ScanMethodOf<Defaults>>& methods) {
    std::vector<ScanMethod> plain;
    for (const auto& m : methods)
        plain.push_back({m.kind, m.address, m.size, m.station, m.buf, m.valueType, m.hexAddress, m.name, m.extra2,
                         m.extra3});
    return PortMembers(no, readTimeOut, writeTimeOut, option, plain);
}

}  // namespace vxtest
