// The in-memory host of the plug-in tests, the fuzz targets and the plug-in
// benchmark: it loads a driver plug-in with dlopen (or takes one linked into
// the program), registers every callback of the interface, and keeps the
// device's line in memory -- by default a script of the device's bytes and
// answers, or a line of the caller's own -- recording what the plug-in
// sends, stores and displays, and what it handed the callbacks that no host
// would take.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ScanMethod.h"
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
    double number;     // numeric stores (INT64 converted)
    std::string text;  // STRING stores
    int64_t integer = 0;  // WORD, DWORD and INT64 stores, exact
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

// One callback the plug-in made, in call order: its name (the interface's,
// without the registration prefix, e.g. "PlcDeviceClear") and its first
// number argument (the device or port number; 0 where it has none).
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

// The device side of the host's line: what the plug-in's reads of the line
// get, what it writes, and the clearing of pending input.  Each is called
// with the plug-in's arguments as they came.
class Line {
public:
    virtual ~Line() = default;
    virtual int Read(int device, unsigned char* buf, int count) = 0;
    virtual int Write(int device, const unsigned char* buf, int count) = 0;
    virtual void Clear(int device) = 0;
};

// The line of most tests: the device's bytes queued by the test, an answer
// function called after each frame the plug-in sends, and the host's wait
// when the plug-in asks for a byte and none is queued.
class ScriptedLine : public Line {
public:
    // Called after each frame the plug-in sends; may queue the device's answer.
    using AnswerFn = std::function<void(int device, std::span<const uint8_t> frame)>;

    void QueueInput(int device, std::span<const uint8_t> bytes);
    size_t PendingInput(int device) const;
    void SetAnswer(AnswerFn answer) { answer_ = std::move(answer); }
    // Called whenever the plug-in asks for a byte and none is queued: the
    // host's wait for input.  A test lets its clock run here (a blocking write
    // polls without pause, so this is how it reaches its time-out), and may
    // queue the device's answer, which the same call then delivers.
    void SetIdle(std::function<void()> idle) { idle_ = std::move(idle); }
    // Whether the frames sent are kept (Sent); the answer sees them either way.
    void KeepFrames(bool keep) { keepFrames_ = keep; }

    const std::vector<SentFrame>& Sent() const { return sent_; }
    int ClearCount(int device) const;
    void ClearRecords();

    int Read(int device, unsigned char* buf, int count) override;
    int Write(int device, const unsigned char* buf, int count) override;
    void Clear(int device) override;

private:
    // The bytes not yet read; a queue that never gives back its room, so that
    // a steady exchange allocates nothing.
    struct Pending {
        Bytes bytes;
        size_t head = 0;
    };
    Pending& PendingOf(int device);
    std::map<int, Pending> input_;
    // The device read last, found again at once (a read asks one byte at a time).
    int lastDevice_ = 0;
    Pending* last_ = nullptr;
    AnswerFn answer_;
    std::function<void()> idle_;
    bool keepFrames_ = true;
    std::vector<SentFrame> sent_;
    std::map<int, int> clears_;
};

// The exports of a plug-in, one typed pointer each, named as the export; the
// optional ones are null where the plug-in has none.
struct PluginApi {
#define VXTEST_DECLARE_EXPORT(name) decltype(&::name) name = nullptr;
#define VXTEST_DECLARE_REGISTRATION(callback, type) VXTEST_DECLARE_EXPORT(ProtocolSetProc##callback)
    VX_EXPORT_LIST(VXTEST_DECLARE_EXPORT, VXTEST_DECLARE_REGISTRATION)
    VX_OPTIONAL_EXPORT_LIST(VXTEST_DECLARE_EXPORT)
#undef VXTEST_DECLARE_REGISTRATION
#undef VXTEST_DECLARE_EXPORT
};

// What the host keeps of the callbacks; a fuzz target or a benchmark keeps less.
struct Recording {
    bool events = true;  // every callback as a CallEvent
    bool buffers = true;  // the stores into the value buffers (the maps of Stores)
    bool storeLog = true;  // every store in call order (Stores::log)
};

class PluginHost {
public:
    using Member = std::pair<std::string, std::string>;
    using AnswerFn = ScriptedLine::AnswerFn;

    // Finds an export of the plug-in by name, or null.
    using SymbolLookup = void* (*)(const char* name);

    // The callbacks carry no user pointer, so each host is one of a few slots,
    // each with its own set of callback functions: two plug-ins loaded at
    // once are served by hosts in two slots.
    static constexpr int kSlots = 2;

    // Loads the plug-in (RTLD_NOW, with RTLD_GLOBAL when global, else
    // RTLD_LOCAL) and registers the callbacks; throws std::runtime_error when
    // the plug-in or one of its exports is missing, or the slot is taken.
    explicit PluginHost(const std::string& pluginPath, int slot = 0, bool global = false);
    // A plug-in linked into the test program (LinkedPlugin.h gives the lookup).
    explicit PluginHost(SymbolLookup linked, int slot = 0);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    const PluginApi& Api() const { return api_; }

    // The host's callbacks registered (true) or every one unregistered.
    void RegisterCallbacks(bool on);
    void SetRecording(const Recording& recording) { recording_ = recording; }
    // The line behind the device callbacks; null: the scripted line.
    void SetLine(Line* line) { line_ = line != nullptr ? line : &script_; }
    ScriptedLine& Script() { return script_; }

    // Ports: allocated, configured with the pairs in order, and initialised
    // unless init is false.  The host releases its ports when it goes.
    void* CreatePort(const std::vector<Member>& members, bool init = true);
    void SetMember(void* port, const std::string& key, const std::string& value);
    void InitPort(void* port);
    void ReleasePort(void* port);  // ProtocolUnInit and ProtocolFree

    // Device input and traffic on the scripted line.
    void QueueInput(int device, std::span<const uint8_t> bytes) { script_.QueueInput(device, bytes); }
    void QueueInput(int device, std::string_view text) {
        Bytes bytes = ToBytes(text);
        QueueInput(device, std::span<const uint8_t>(bytes));
    }
    size_t PendingInput(int device) const { return script_.PendingInput(device); }
    void SetAnswer(AnswerFn answer) { script_.SetAnswer(std::move(answer)); }
    void SetIdle(std::function<void()> idle) { script_.SetIdle(std::move(idle)); }
    const std::vector<SentFrame>& Sent() const { return script_.Sent(); }
    Bytes LastSent() const { return Sent().empty() ? Bytes {} : Sent().back().bytes; }
    std::string LastSentText() const;
    int ClearCount(int device) const { return script_.ClearCount(device); }

    // Recorded callbacks.
    int SendLineEnds() const { return sendLineEnds_; }
    int RecvLineEnds() const { return recvLineEnds_; }
    const std::vector<std::pair<int, int>>& EnableCalls() const { return enableCalls_; }
    const std::vector<CallEvent>& Events() const { return events_; }
    int EventCount(std::string_view name) const;
    // What the plug-in handed a callback that no host would take (a read into
    // no buffer, a store of no text, ...), one text each; empty for a sound plug-in.
    const std::vector<std::string>& Faults() const { return faults_; }
    // Forgets sent frames, counts, events, faults and stores (not the queued input).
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
    // The plug-in's rules of a write (ProtocolGetWriteRules); none without the export.
    std::optional<VxWriteRules> WriteRules(const char* option, int operation, const char* kind,
                                           unsigned address) const;
    // The cells the plug-in says a scan method stores (ProtocolGetMethodCells);
    // none without the export.
    std::optional<VxMethodCells> MethodCells(const char* option, const std::string& record) const;

    // The callbacks' work, reached through the slot's plain C functions.
    int OnRead(int device, unsigned char* buf, int count);
    int OnWrite(int device, const unsigned char* buf, int count);
    void OnClear(int device);
    int OnEnable(int device, int flag);
    void OnLineEnd(const char* name, int port, int& count);
    void Event(const char* name, int number);
    void Fault(std::string what) { faults_.push_back(std::move(what)); }
    int Store(BufferType type, int port, int address, double number, int64_t integer, const char* text);
    template <typename Map>
    typename Map::mapped_type Peek(const char* name, int port, const Map& m, int address) {
        Event(name, port);
        auto it = m.find(address);
        return it != m.end() ? it->second : typename Map::mapped_type {};
    }
    int& SendLineCount() { return sendLineEnds_; }
    int& RecvLineCount() { return recvLineEnds_; }

private:
    void Bind(SymbolLookup lookup, void* handle, int slot);

    void* handle_ = nullptr;
    int slot_ = 0;
    PluginApi api_ {};
    Recording recording_;
    ScriptedLine script_;
    Line* line_ = &script_;
    std::vector<void*> ports_;
    int sendLineEnds_ = 0;
    int recvLineEnds_ = 0;
    std::vector<std::pair<int, int>> enableCalls_;
    std::vector<CallEvent> events_;
    std::vector<std::string> faults_;
    Stores stores_;
};

// The configuration of a port: number, time-outs in seconds, protocol option
// text, then nScanMethodHap and the scan methods, in the order a host sends them.
template <class Defaults>
std::vector<PluginHost::Member> PortMembers(int no, int readTimeOut, int writeTimeOut, const std::string& option,
                                            const std::vector<ScanMethodOf<Defaults>>& methods) {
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
inline std::vector<PluginHost::Member> PortMembers(int no, int readTimeOut, int writeTimeOut, const std::string& option,
                                                   const std::vector<ScanMethod>& methods) {
    return PortMembers<ScanDefaults>(no, readTimeOut, writeTimeOut, option, methods);
}

}  // namespace vxtest
