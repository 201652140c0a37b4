#include "Harness.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#include "LinkedPlugin.h"
#include "PluginHost.h"
#include "TestClock.h"
#include "vx_protocol.h"

namespace vxfuzz {
namespace {

constexpr int kTextBuffer = VX_TEXT_BUFFER_SIZE;
constexpr int kTitleBuffer = VX_TITLE_BUFFER_SIZE;
constexpr int kSendBufSize = 256;       // the port's request buffer
constexpr int kByteMs = 1;              // line time of one byte
constexpr int kQuietAfter = 100;        // empty reads in a row before the host waits longer each time
constexpr int kQuietStep = 250;         // that longer wait, in ms
constexpr int kMaxTimeOut = 60;         // time-outs the host configures, in seconds
constexpr int kMaxTable = 4096;         // scan methods the host configures on one port
constexpr int kMaxCallsPerPoll = 200000;
constexpr int kMaxMethods = 8;

// VX_FUZZ_TRACE set: every host call and its result on standard error, for reading a replayed input.
bool Tracing() {
    static const bool on = std::getenv("VX_FUZZ_TRACE") != nullptr;
    return on;
}
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
    if (!Tracing()) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("fuzz check failed: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

// The clock behind every timer and Sleep of the plug-in: the kit's test clock,
// made for each input.
vxtest::TestClock* gClock = nullptr;
int64_t Now() { return gClock->Millis(); }

struct Piece {
    int gap = 0;
    Bytes bytes;
};
struct Answer {
    bool seal = false;
    std::vector<Piece> pieces;
};
struct LineByte {
    int64_t at;
    uint8_t value;
};

// The device's line in time: the answers queued for the coming requests, the
// bytes on their way to the plug-in (each due at its time), and the host's
// wait while nothing is due.  What the plug-in hands the line is checked.
struct TimedLine : vxtest::Line {
    const Target* target = nullptr;
    std::string option;                // the option text as last configured
    std::string initOption;            // the option text when the port was last started
    int idleStep = 10;
    std::deque<Answer> answers;        // the device's answers to the coming requests
    std::deque<LineByte> line;         // bytes on their way to the plug-in
    int emptyReads = 0;                // empty reads in the current call
    int quiet = 0;                     // empty reads since the last byte or request
    int64_t lastByteAt = 0;            // when the plug-in took the last byte
    int requests = 0;                  // requests sent in the current call

    int WaitStep() const { return quiet < kQuietAfter ? idleStep : kQuietStep; }
    int MaxWaitStep() const { return std::max(idleStep, kQuietStep); }

    void ScheduleAnswer() {
        if (answers.empty()) return;
        Answer answer = std::move(answers.front());
        answers.pop_front();
        if (answer.seal && target->Seal != nullptr) {
            Bytes whole;
            for (const Piece& p : answer.pieces) whole.insert(whole.end(), p.bytes.begin(), p.bytes.end());
            target->Seal(initOption, whole);
            size_t at = 0;
            for (Piece& p : answer.pieces) {
                size_t n = std::min(p.bytes.size(), whole.size() - std::min(at, whole.size()));
                p.bytes.assign(whole.begin() + static_cast<ptrdiff_t>(at), whole.begin() + static_cast<ptrdiff_t>(at + n));
                at += n;
            }
            if (at < whole.size()) answer.pieces.push_back(Piece {0, Bytes(whole.begin() + static_cast<ptrdiff_t>(at), whole.end())});
        }
        int64_t t = std::max<int64_t>(Now(), line.empty() ? 0 : line.back().at);
        for (const Piece& p : answer.pieces) {
            t += p.gap;
            for (uint8_t b : p.bytes) {
                line.push_back(LineByte {t, b});
                t += kByteMs;
            }
        }
    }

    int Read(int, unsigned char* buf, int count) override {
        if (buf == nullptr || count < 1) Fail("device read asked for %d bytes into %p", count, static_cast<void*>(buf));
        if (!line.empty() && line.front().at <= Now()) {
            buf[0] = line.front().value;
            line.pop_front();
            gClock->Advance(kByteMs);
            quiet = 0;
            lastByteAt = Now();
            return 1;
        }
        // The host's wait for input: the clock runs on.
        ++emptyReads;
        gClock->Advance(WaitStep());
        ++quiet;
        return 0;
    }
    int Write(int, const unsigned char* buf, int count) override {
        if (count < 0 || count > kSendBufSize) Fail("request of %d bytes", count);
        if (count > 0 && buf == nullptr) Fail("request of %d bytes from a null buffer", count);
        volatile uint8_t sum = 0;
        for (int k = 0; k < count; ++k) sum = static_cast<uint8_t>(sum + buf[k]);  // every byte must be readable
        ++requests;
        quiet = 0;
        ScheduleAnswer();
        return count;
    }
    void Clear(int) override {
        while (!line.empty() && line.front().at <= Now()) line.pop_front();
    }
};
TimedLine* gLine = nullptr;

// The kit's in-memory host, on the plug-in linked into the target; it keeps
// the stores of the current call, nothing else.
vxtest::PluginHost& Host() {
    static vxtest::PluginHost host(vxtest::LinkedSymbol);
    return host;
}
const std::vector<vxtest::StoreRecord>& Stores() { return Host().Buffers().log; }

// Input pieces ------------------------------------------------------------------

std::string Choice(InputReader& in, std::span<const char* const> list) {
    uint8_t sel = in.U8();
    // Selectors from 0xE0 up take a free text from the input; the others pick from the list,
    // wrapping round, so selector 10 with a list of 3 gives entry 1.
    if (sel >= 0xE0 || list.empty()) return in.Text();
    return list[sel % list.size()];
}

double Value(InputReader& in) {
    static constexpr double kValues[] = {0.0, 1.0, -1.0, 0.5, -1.5, 123.4, 5.26, 65535.0, 65536.0, 70000.0,
                                         4294967295.0, 1e10, -1e10, 1e300, 999999.9, 0.049};
    uint8_t sel = in.U8();
    // Selectors 0 to 15 pick from the table, 0xE0 to 0xE2 give NaN and the infinities, the rest
    // below 0xF0 stand for themselves (0x20 gives 32.0), and higher ones take eight raw bytes from
    // the input.
    if (sel < 0xF0) {
        if (sel < std::size(kValues)) return kValues[sel];
        if (sel == 0xE0) return std::numeric_limits<double>::quiet_NaN();
        if (sel == 0xE1) return std::numeric_limits<double>::infinity();
        if (sel == 0xE2) return -std::numeric_limits<double>::infinity();
        return static_cast<double>(sel);
    }
    return in.F64();
}

// Bytes of one element of a block write's array by block type: byte, ushort,
// uint, ulong, float, double; one byte for the others.
size_t ElementSize(uint8_t type) {
    switch (type) {
        case 4: return 2;
        case 6: case 9: return 4;
        case 8: case 10: return 8;
        default: return 1;
    }
}

// Runs from -1 to 14, so that negative and zero time-outs come up too: byte 0 gives -1, byte 17
// gives 0.
int TimeOutSeconds(uint8_t b) { return b % 16 - 1; }

// A number the host configures, kept within a host's range (the text stays as given when it is).
std::string Within(const std::string& text, int limit) {
    // With limit 60, "75" becomes 75 % 61 = 14 and "-75" becomes -14, while "12abc" reads as 12
    // and keeps its odd text.
    int32_t n = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    return n >= -limit && n <= limit ? text : std::to_string(n % (limit + 1));
}

// The entry a raw "scanMethod" record fills: its first field, blanks skipped, read over nine characters.
int RecordIndex(const std::string& record) {
    size_t start = record.find_first_not_of(" \t");
    if (start == std::string::npos) return 0;  // no field reads as 0
    // Must agree with the plug-in's own reading, or the wrong entry is marked as unknown. " 12,5"
    // gives 12, and "1234567890" gives 123456789.
    std::string field = record.substr(start, record.find_first_of(",\r\n", start) - start).substr(0, 9);
    return static_cast<int>(std::strtoll(field.c_str(), nullptr, 10));
}

// A text field of a record as the host writes it: no field separators inside.
std::string NoCommas(std::string s) {
    for (char& c : s)
        if (c == ',' || c == '\n' || c == '\r') c = ';';
    return s;
}

// The run --------------------------------------------------------------------------

constexpr const char* kKeys[] = {
    "no", "nScanMethodHap", "scanMethod", "MAX_TIME_OUT_READ", "MAX_TIME_OUT_WRITE", "TIMEOUT_MILLI_READ",
    "TIMEOUT_MILLI_WRITE", "nBufSizeWORD", "nBufSizeDWORD", "nBufSizeFLOAT", "nBufSizeSTRING", "nBufSizeDOUBLE",
    "nBufSizeINT64", "sScanProtocolOption", "WritePort", "TestDeviceEnable", "unknown"};

struct Run {
    const Target& target;
    void* port = nullptr;
    int16_t portNo = 0;
    int readTimeOut = 0;
    int writeTimeOut = 0;
    std::vector<MethodConfig> methods;  // the host's view, by index
    int tableSize = 0;                  // entries the host believes the table has; -1: unknown

    explicit Run(const Target& t) : target(t) {}

    void BeginCall() {
        Host().ClearRecords();
        gLine->emptyReads = 0;
        gLine->requests = 0;
    }

    std::string ErrorText() {
        std::unique_ptr<char[]> out(new char[kTextBuffer]);
        // A fill without zero bytes shows a missing terminator: if the plug-in wrote none, memchr
        // finds no zero in the buffer.
        std::memset(out.get(), 'x', kTextBuffer);
        char* back = ProtocolGetErrMsg2(port, out.get());
        if (back != out.get()) Fail("ProtocolGetErrMsg2 returned another buffer");
        if (std::memchr(out.get(), '\0', kTextBuffer) == nullptr) Fail("error text fills its %d-byte buffer", kTextBuffer);
        return out.get();
    }

    void CheckResult(const char* call, int result) {
        Trace("%s -> %d (%zu stores, %d requests) %s", call, result, Stores().size(), gLine->requests,
              Tracing() ? ErrorText().c_str() : "");
        if (!Host().Faults().empty()) Fail("%s: %s", call, Host().Faults().front().c_str());
        if (std::find(target.results.begin(), target.results.end(), result) == target.results.end())
            Fail("%s returned %d, not a result of this plug-in", call, result);
        std::string text = ErrorText();
        if ((result == VX_RESULT_ERROR || result == VX_RESULT_ERROR2) && text.empty())
            Fail("%s returned %d without an error text", call, result);
    }

    // Stores of one read call of a method.
    void CheckReadStores(int index, int result) {
        if (Stores().empty()) return;
        if (result != VX_RESULT_DONE)
            Fail("read of method %d stored %zu values and returned %d", index, Stores().size(), result);
        const MethodConfig* m =
            index >= 0 && static_cast<size_t>(index) < methods.size() && methods[static_cast<size_t>(index)].known
                ? &methods[static_cast<size_t>(index)]
                : nullptr;
        int span = m != nullptr && target.StoreSpan != nullptr ? target.StoreSpan(gLine->initOption, *m) : -1;
        for (const vxtest::StoreRecord& s : Stores()) {
            if (s.port != portNo) Fail("store for port %d from port %d", s.port, portNo);
            if (s.address < 0 || s.address > 0xFFFF) Fail("store at address %d", s.address);
            if (span < 0) continue;
            int offset = (s.address - m->bufAddress + 0x10000) % 0x10000;
            if (offset >= span)
                Fail("read of method %d (kind \"%s\", buffer %u, size %u) stored at %d, outside its %d addresses",
                     index, m->kind.c_str(), m->bufAddress, m->readSize, s.address, span);
        }
    }

    // A read cycle ends within the read time-out of the host's clock.
    void CheckReadTime(int64_t started, int index) {
        if (target.timeOutFromLastByte) started = std::max(started, gLine->lastByteAt);
        int64_t elapsed = Now() - started;
        int64_t bound = (std::max(readTimeOut, 0) + 1) * 1000LL + 2LL * gLine->MaxWaitStep() + 2 * kByteMs;
        if (elapsed > bound)
            Fail("read cycle of method %d took %" PRId64 " ms, time-out %d s", index, elapsed, readTimeOut);
    }

    void CheckWrite(const char* call, int result, int64_t started, int64_t sleptBefore) {
        CheckResult(call, result);
        if (result == VX_RESULT_CONTINUE) Fail("%s returned 2", call);
        if (!Stores().empty() && !target.writesStore) Fail("%s stored %zu values", call, Stores().size());
        if (target.timeOutFromLastByte && gLine->lastByteAt > started) {
            started = gLine->lastByteAt;
            sleptBefore = gClock->SleptMs();  // sleeps before the last byte no longer count
        }
        int64_t waited = Now() - started - (gClock->SleptMs() - sleptBefore);
        int64_t bound =
            target.writeExchanges * ((std::max({writeTimeOut, target.writeUsesReadTimeOut ? readTimeOut : 0, 0}) + 1) *
                                         1000LL +
                                     2LL * gLine->MaxWaitStep()) +
            2 * kByteMs;
        if (waited > bound) Fail("%s waited %" PRId64 " ms, time-out %d s", call, waited, writeTimeOut);
    }

    void Configure(InputReader& in, uint8_t flags) {
        gLine->option = Choice(in, target.options);
        readTimeOut = TimeOutSeconds(in.U8());
        writeTimeOut = TimeOutSeconds(in.U8());
        gLine->idleStep = 1 + in.U8() % 250;
        gClock->Set(10, 0, 0, in.U16() % 60000);
        portNo = static_cast<int16_t>(in.U16());

        port = ProtocolAlloc();
        if (port == nullptr) Fail("ProtocolAlloc gave no port");
        ProtocolSetMember(port, "no", std::to_string(portNo).c_str());
        ProtocolSetMember(port, "MAX_TIME_OUT_READ", std::to_string(readTimeOut).c_str());
        ProtocolSetMember(port, "MAX_TIME_OUT_WRITE", std::to_string(writeTimeOut).c_str());
        for (const char* key : {"nBufSizeWORD", "nBufSizeDWORD", "nBufSizeFLOAT", "nBufSizeSTRING"})
            ProtocolSetMember(port, key, "65536");
        ProtocolSetMember(port, "sScanProtocolOption", gLine->option.c_str());

        uint8_t count = in.U8();
        int records = count % (kMaxMethods + 1);
        if (count >= 0xF0) {
            std::string hap = Within(in.Text(), kMaxTable);
            ProtocolSetMember(port, "nScanMethodHap", hap.c_str());
            tableSize = -1;
            records = kMaxMethods;
        } else {
            ProtocolSetMember(port, "nScanMethodHap", std::to_string(records).c_str());
            tableSize = records;
        }
        methods.assign(static_cast<size_t>(records), MethodConfig {});
        for (int k = 0; k < records; ++k) {
            uint8_t form = in.U8();
            if (form >= 0xF0) {
                std::string record = in.Text();
                ProtocolSetMember(port, "scanMethod", record.c_str());
                int index = RecordIndex(record);
                Trace("raw scanMethod for entry %d: %s", index, record.c_str());
                if (index >= 0 && index < records) methods[static_cast<size_t>(index)].known = false;
                continue;
            }
            MethodConfig& m = methods[static_cast<size_t>(k)];
            m.valueType = static_cast<int8_t>(in.U8());
            std::string label = NoCommas(in.Text());
            m.station = in.U16();
            m.kind = NoCommas(Choice(in, target.readKinds));
            m.address = in.U32();
            unsigned hex = in.U8();
            m.bufAddress = in.U16();
            m.readSize = in.U16();
            uint32_t extra2 = in.U32();
            uint32_t extra3 = in.U32();
            m.known = true;
            char record[512];
            std::snprintf(record, sizeof record, "%d,%d,%s,%u,0,%s,%" PRIu32 ",%u,%u,%u,%" PRIu32 ",%" PRIu32 ",0", k,
                          m.valueType, label.c_str(), m.station, m.kind.c_str(), m.address, hex, m.bufAddress,
                          m.readSize, extra2, extra3);
            Trace("scanMethod %s", record);
            ProtocolSetMember(port, "scanMethod", record);
        }
        if ((flags & 1) == 0) Init();
    }

    void Init() {
        ProtocolInit(port);
        gLine->initOption = gLine->option;
    }

    int PollIndex(InputReader& in) {
        uint8_t b = in.U8();
        // High bytes take any 32-bit index, negative ones included. Otherwise the index falls
        // inside the table, or within 0 to 8 when the table is empty or of unknown size, which can
        // lie outside it.
        if (b >= 0xF0) return in.I32();
        return tableSize > 0 ? b % tableSize : b % (kMaxMethods + 1);
    }

    void Poll(int index) {
        Trace("poll of method %d", index);
        unsigned char state = 0;
        int64_t started = Now();
        for (int calls = 0;; ++calls) {
            if (calls >= kMaxCallsPerPoll) return;  // the host gives up; the time check below has not failed
            BeginCall();
            int result = ProtocolRead(port, &state, index);
            CheckResult("ProtocolRead", result);
            CheckReadStores(index, result);
            if (result != VX_RESULT_CONTINUE) break;
            CheckReadTime(started, index);
            if (gLine->emptyReads == 0) {  // the host waits before it calls again
                gClock->Advance(gLine->WaitStep());
                ++gLine->quiet;
            }
        }
        CheckReadTime(started, index);
    }

    void Describe(InputReader& in) {
        int index = in.I32();
        int x = in.I16(), y = in.I16(), cw = in.I16(), ch = in.I16();
        std::unique_ptr<char[]> out(new char[kTextBuffer]);
        std::memset(out.get(), 'u', kTextBuffer);
        ProtocolDrawMethodTitle(nullptr, x, y, cw, ch, out.get());
        if (std::memchr(out.get(), '\0', kTextBuffer) == nullptr) Fail("title description fills its buffer");
        std::memset(out.get(), 'u', kTextBuffer);
        ProtocolDrawMethod(port, x, y, index, cw, ch, out.get());
        bool inTable = tableSize >= 0 && index >= 0 && index < tableSize;
        // Outside the table not a byte of the buffer may change; inside it a terminator must
        // appear. With an unknown table size neither is asked.
        if (tableSize >= 0 && !inTable) {
            for (int k = 0; k < kTextBuffer; ++k)
                if (out[k] != 'u') Fail("description of method %d outside the table of %d wrote its buffer", index, tableSize);
        } else if (inTable && std::memchr(out.get(), '\0', kTextBuffer) == nullptr) {
            Fail("description of method %d fills its buffer", index);
        }
        std::unique_ptr<char[]> title(new char[kTitleBuffer]);
        std::memset(title.get(), 't', kTitleBuffer);
        ProtocolGetDriverTitle(title.get());
        if (std::memchr(title.get(), '\0', kTitleBuffer) == nullptr) Fail("driver title fills its %d bytes", kTitleBuffer);
    }

    void SetMember(InputReader& in) {
        const char* key = kKeys[in.U8() % std::size(kKeys)];
        std::string value = in.Text();
        uint8_t flags = in.U8();
        // A host configures seconds, not days, and thousands of methods, not millions.
        if (std::strcmp(key, "MAX_TIME_OUT_READ") == 0 || std::strcmp(key, "MAX_TIME_OUT_WRITE") == 0)
            value = Within(value, kMaxTimeOut);
        if (std::strcmp(key, "nScanMethodHap") == 0) value = Within(value, kMaxTable);
        int32_t number = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
        ProtocolSetMember(port, key, value.c_str());
        if (std::strcmp(key, "no") == 0) portNo = static_cast<int16_t>(number);
        if (std::strcmp(key, "MAX_TIME_OUT_READ") == 0) readTimeOut = number;
        if (std::strcmp(key, "MAX_TIME_OUT_WRITE") == 0) writeTimeOut = number;
        if (std::strcmp(key, "sScanProtocolOption") == 0) gLine->option = value.substr(0, 79);
        if (std::strcmp(key, "nScanMethodHap") == 0 || std::strcmp(key, "scanMethod") == 0) {
            for (MethodConfig& m : methods) m.known = false;  // the table changed under the host's view
            if (std::strcmp(key, "nScanMethodHap") == 0) tableSize = number > 0 ? number : 0;
        }
        if (flags & 1) Init();
    }

    void Step(InputReader& in) {
        auto op = static_cast<Op>(in.U8() % static_cast<uint8_t>(Op::Count));
        switch (op) {
            case Op::Answer: gLine->answers.push_back(Answer {(in.U8() & 1) != 0, {}}); break;
            case Op::Piece: {
                int gap = in.U16() % 5000;
                Bytes bytes = in.Blob(true);
                if (gLine->answers.empty()) gLine->answers.push_back(Answer {});
                gLine->answers.back().pieces.push_back(Piece {gap, std::move(bytes)});
                break;
            }
            case Op::Babble: {
                int gap = in.U16() % 5000;
                Bytes pattern = in.Blob();
                size_t count = in.U16() % 4096;
                Bytes bytes;
                for (size_t k = 0; !pattern.empty() && k < count; ++k) bytes.push_back(pattern[k % pattern.size()]);
                if (gLine->answers.empty()) gLine->answers.push_back(Answer {});
                gLine->answers.back().pieces.push_back(Piece {gap, std::move(bytes)});
                break;
            }
            case Op::Noise:
                for (uint8_t b : in.Blob()) gLine->line.push_back(LineByte {Now(), b});
                std::stable_sort(gLine->line.begin(), gLine->line.end(),
                                 [](const LineByte& a, const LineByte& b) { return a.at < b.at; });
                break;
            case Op::Poll: Poll(PollIndex(in)); break;
            case Op::ReadStep: {
                unsigned char state = in.U8();
                int index = in.I32();
                BeginCall();
                int result = ProtocolRead(port, &state, index);
                CheckResult("ProtocolRead", result);
                CheckReadStores(index, result);
                break;
            }
            case Op::WriteWord: {
                int station = in.I32();
                uint32_t address = in.U32();
                double value = Value(in);
                std::string kind = Choice(in, target.writeKinds);
                uint16_t mode = in.U16();
                std::string trailing = in.Text();
                BeginCall();
                int64_t started = Now(), slept = gClock->SleptMs();
                int result = ProtocolWriteWord(port, station, address, value, kind.c_str(), mode, trailing.c_str());
                CheckWrite("ProtocolWriteWord", result, started, slept);
                break;
            }
            case Op::WriteBit: {
                int station = in.I32();
                uint32_t address = in.U32();
                uint16_t value = in.U16();
                std::string kind = Choice(in, target.writeKinds);
                uint16_t mode = in.U16();
                std::string trailing = in.Text();
                BeginCall();
                int64_t started = Now(), slept = gClock->SleptMs();
                int result = ProtocolWriteBit(port, station, address, value, kind.c_str(), mode, trailing.c_str());
                CheckWrite("ProtocolWriteBit", result, started, slept);
                break;
            }
            case Op::WriteBlock: {
                int station = in.I32();
                uint32_t address = in.U32();
                std::string kind = Choice(in, target.writeKinds);
                uint16_t mode = in.U16();
                std::string trailing = in.Text();
                int16_t size = in.I16();
                uint8_t type = in.U8();
                Bytes data = in.Blob(true);
                // The host's array holds exactly the block size's elements (the input's
                // bytes, then zeros), so that a read past it is caught.
                size_t bytes = size > 0 ? static_cast<size_t>(size) * ElementSize(type) : 0;
                std::unique_ptr<unsigned char[]> block(new unsigned char[bytes > 0 ? bytes : 1]());
                if (!data.empty()) std::memcpy(block.get(), data.data(), std::min(bytes, data.size()));
                BeginCall();
                int64_t started = Now(), slept = gClock->SleptMs();
                int result = ProtocolWriteBlock(port, station, address, bytes > 0 ? block.get() : nullptr,
                                                kind.c_str(), mode, trailing.c_str(), size, type);
                CheckWrite("ProtocolWriteBlock", result, started, slept);
                break;
            }
            case Op::Describe: Describe(in); break;
            case Op::Advance: gClock->Advance(in.U16()); break;
            case Op::SetMember: SetMember(in); break;
            case Op::Restart:
                ProtocolUnInit(port);
                if (!ErrorText().empty()) Fail("error text kept after ProtocolUnInit");
                if (in.U8() & 1) Init();
                break;
            case Op::Count: break;
        }
    }
};

}  // namespace

int RunInput(const Target& target, std::span<const uint8_t> data) {
    InputReader in(data);
    TimedLine line;
    line.target = &target;
    gLine = &line;
    vxtest::TestClock clock;
    gClock = &clock;
    vxtest::PluginHost& host = Host();
    host.SetRecording(vxtest::Recording {.events = false, .buffers = false, .storeLog = true});
    host.SetLine(&line);
    host.ClearRecords();

    uint8_t flags = in.U8();
    host.RegisterCallbacks((flags & 2) == 0);
    clock.SetTicking((flags & 2) != 0);
    Run run(target);
    run.Configure(in, flags);
    for (int k = 0; k < kMaxOps && !in.Empty(); ++k) run.Step(in);
    ProtocolUnInit(run.port);
    ProtocolFree(run.port);
    host.SetLine(nullptr);
    gLine = nullptr;
    gClock = nullptr;
    return 0;
}

}  // namespace vxfuzz
