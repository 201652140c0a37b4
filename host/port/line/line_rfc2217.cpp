// A line on an RFC 2217 server (Telnet Com Port Control): Telnet with
// COM-PORT-OPTION, the serial settings set on the server at every connect and
// checked against its replies, 0xFF escaped both ways, the server's purge for
// a clear.  Modem-state and line-state notices are taken and passed over.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>

#include "line_kinds.h"
#include "stop.h"
#include "telnet.h"

namespace vxhost {
namespace {

using Clock = std::chrono::steady_clock;

// COM-PORT-OPTION commands, client to server; the server answers each with
// the command plus 100.
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kPurgeData = 12;
constexpr std::uint8_t kServerReply = 100;
constexpr std::uint8_t kPurgeReceiveBuffer = 1;  // the server's buffer of what the device sent

// The codes of a value in the protocol and in the line's text.
struct Code {
    std::uint32_t value;
    const char* text;
};
constexpr std::array kParityCodes {Code {1, "N"}, Code {2, "O"}, Code {3, "E"}, Code {4, "M"}, Code {5, "S"}};
constexpr std::array kStopCodes {Code {1, "1"}, Code {2, "2"}, Code {3, "1.5"}};

template <std::size_t N>
const char* codeText(const std::array<Code, N>& codes, std::uint32_t value) {
    for (const Code& c : codes)
        if (c.value == value) return c.text;
    return nullptr;
}
template <std::size_t N>
std::uint32_t codeOf(const std::array<Code, N>& codes, std::string_view text) {
    for (const Code& c : codes)
        if (text == c.text) return c.value;
    return 0;
}

// One serial setting: its command, the bytes of its value, what the port
// asks for (0: the server's, as RFC 2217 asks for the current value) and how
// a value reads.
struct SettingRow {
    std::uint8_t command;
    const char* name;
    const char* what;
    std::size_t width;
    std::uint32_t (*wanted)(const LineSettings&);
    std::optional<std::string> (*text)(std::uint32_t);
};

std::optional<std::string> plainNumber(std::uint32_t v) { return v ? std::optional(std::to_string(v)) : std::nullopt; }
std::optional<std::string> dataSize(std::uint32_t v) {
    return v >= 5 && v <= 8 ? std::optional(std::to_string(v)) : std::nullopt;
}
std::optional<std::string> parityText(std::uint32_t v) {
    const char* t = codeText(kParityCodes, v);
    return t ? std::optional<std::string>(t) : std::nullopt;
}
std::optional<std::string> stopText(std::uint32_t v) {
    const char* t = codeText(kStopCodes, v);
    return t ? std::optional<std::string>(t) : std::nullopt;
}

constexpr std::array kSettings {
    SettingRow {kSetBaudRate, "SET-BAUDRATE", "baud rate", 4,
                [](const LineSettings& s) -> std::uint32_t { return s.baudGiven ? s.baud : 0; }, plainNumber},
    SettingRow {kSetDataSize, "SET-DATASIZE", "data size", 1,
                [](const LineSettings& s) -> std::uint32_t { return s.formatGiven ? static_cast<std::uint32_t>(s.dataBits) : 0; },
                dataSize},
    SettingRow {kSetParity, "SET-PARITY", "parity", 1,
                [](const LineSettings& s) -> std::uint32_t {
                    return s.formatGiven ? codeOf(kParityCodes, std::string_view(&s.parity, 1)) : 0;
                },
                parityText},
    SettingRow {kSetStopSize, "SET-STOPSIZE", "stop size", 1,
                [](const LineSettings& s) -> std::uint32_t {
                    return s.formatGiven ? codeOf(kStopCodes, std::to_string(s.stopBits)) : 0;
                },
                stopText},
};

class Rfc2217Backend final : public SocketBackend {
public:
    Rfc2217Backend() : codec_([this](std::uint8_t option, std::span<const std::uint8_t> data) { onSub(option, data); }) {
        scratch_.reserve(1024);
    }

    long send(std::span<const std::uint8_t> bytes) override {
        scratch_.clear();
        telnet::Codec::escape(bytes, scratch_);
        long n = sendAll(scratch_);
        if (n < 0) return n;
        // A stream cut inside an escape would read wrong from here on.
        if (static_cast<std::size_t>(n) < scratch_.size()) return fail("the server takes no data");
        return static_cast<long>(bytes.size());
    }

    long discardInput(std::vector<std::uint8_t>& dropped) override {
        long n = SocketBackend::discardInput(dropped);
        if (n < 0) return n;
        const std::uint8_t purge[] {kPurgeData, kPurgeReceiveBuffer};
        codec_.subnegotiate(telnet::kComPortOption, purge);
        return flushPending();
    }

    std::string negotiated() const override { return SocketBackend::negotiated() + ", the server runs " + running_; }

protected:
    bool connected(const LineSettings& settings, const StopSource* stop) override {
        const auto deadline = Clock::now() + settings.connectTimeout;
        const std::string within = " within " + std::to_string(settings.connectTimeout.count()) + " s";
        replies_ = {};
        said_.clear();
        codec_.start();
        Wait w = flushPending() < 0 ? Wait::Failed : waitFor([&] { return codec_.comPortAgreed() || codec_.comPortRefused(); }, deadline, stop);
        if (w != Wait::Done) return broken(settings, w, "no answer to COM-PORT-OPTION" + within);
        if (codec_.comPortRefused()) return refuse(settings.device + ": the server refuses COM-PORT-OPTION");
        for (const SettingRow& row : kSettings) {
            std::uint32_t v = row.wanted(settings);
            std::array<std::uint8_t, 5> command {row.command};
            for (std::size_t i = 0; i < row.width; ++i) command[1 + i] = static_cast<std::uint8_t>(v >> (8 * (row.width - 1 - i)));
            codec_.subnegotiate(telnet::kComPortOption, std::span(command).first(1 + row.width));
        }
        if (flushPending() < 0) return broken(settings, Wait::Failed, "");
        for (std::size_t i = 0; i < kSettings.size(); ++i) {
            const SettingRow& row = kSettings[i];
            w = waitFor([&] { return replies_[i].has_value(); }, deadline, stop);
            if (w != Wait::Done) return broken(settings, w, std::string("no reply to ") + row.name + within);
            std::optional<std::string> got = replies_[i]->size() == row.width ? row.text(value(*replies_[i])) : std::nullopt;
            std::uint32_t wanted = row.wanted(settings);
            if (!got) return refuse(settings.device + ": the server's reply to " + row.name + " is not a " + row.what);
            if (wanted != 0 && value(*replies_[i]) != wanted)
                return refuse(settings.device + ": the server set the " + row.what + " to " + *got + ", not " +
                              *row.text(wanted));
            texts_[i] = *got;
        }
        running_ = texts_[0] + " " + texts_[1] + texts_[2] + texts_[3];
        return true;
    }

    std::size_t decode(std::span<std::uint8_t> chunk) override {
        std::size_t n = codec_.decode(chunk);
        flushPending();  // a failure shows at the next receive
        return n;
    }

private:
    static std::uint32_t value(const std::vector<std::uint8_t>& bytes) {
        std::uint32_t v = 0;
        for (std::uint8_t b : bytes) v = v << 8 | b;
        return v;
    }

    void onSub(std::uint8_t option, std::span<const std::uint8_t> data) {
        if (option != telnet::kComPortOption || data.empty() || data[0] <= kServerReply) return;
        const std::uint8_t command = static_cast<std::uint8_t>(data[0] - kServerReply);
        data = data.subspan(1);
        for (std::size_t i = 0; i < kSettings.size(); ++i)
            if (kSettings[i].command == command) replies_[i].emplace(data.begin(), data.end());
        // NOTIFY-LINESTATE, NOTIFY-MODEMSTATE and the purge's acknowledgement
        // need nothing done: a serial line without modem control reads on.
    }

    long flushPending() {
        std::vector<std::uint8_t>& pending = codec_.pending();
        if (pending.empty()) return 0;
        long n = sendAll(pending);
        bool whole = n >= 0 && static_cast<std::size_t>(n) == pending.size();
        pending.clear();
        return whole ? 0 : n < 0 ? n : fail("the server takes no data");
    }

    enum class Wait { Done, TimedOut, Stopped, Failed };

    // Reads and decodes (data before the settings are made is stale) until
    // `done` holds, the deadline passes, a stop comes or the line fails.
    template <typename Done>
    Wait waitFor(Done done, Clock::time_point deadline, const StopSource* stop) {
        std::array<std::uint8_t, 512> scratch;
        while (!done()) {
            if (stop && stop->stopRequested()) return Wait::Stopped;
            if (Clock::now() >= deadline) return Wait::TimedOut;
            long n = receiveOnce(scratch, true);
            if (n < 0) return Wait::Failed;
            if (n == 0) continue;
            std::size_t data = decode(std::span(scratch).first(static_cast<std::size_t>(n)));
            said_.append(reinterpret_cast<const char*>(scratch.data()), std::min(data, kMaxServerWords + 1 - said_.size()));
        }
        return Wait::Done;
    }

    // A negotiation that did not finish: false, with the reason.  A server
    // that said something and went (its port busy) is known by its words;
    // a reset that follows them is only the answer to what was sent after.
    bool broken(const LineSettings& settings, Wait w, const std::string& timedOut) {
        if (w == Wait::TimedOut) return refuse(settings.device + ": " + timedOut);
        if (w == Wait::Stopped) return refuse(settings.device + ": stopped");
        if (std::any_of(said_.begin(), said_.end(), [](char c) { return static_cast<unsigned char>(c) > ' ' && c != 0x7F; }))
            return refuse(settings.device + ": " + closedByServer(said_));
        int err = failureErrno();
        return refuse(settings.device + ": " + failure() + (err ? ": " + std::string(std::strerror(err)) : "") +
                      " during the negotiation");
    }

    telnet::Codec codec_;
    std::vector<std::uint8_t> scratch_;
    std::array<std::optional<std::vector<std::uint8_t>>, kSettings.size()> replies_ {};
    std::array<std::string, kSettings.size()> texts_ {};
    std::string running_;
    // The data bytes the server sent during the negotiation (a line of text
    // when it turns the client away), up to just past kMaxServerWords.
    std::string said_;
};

}  // namespace

std::unique_ptr<LineBackend> makeRfc2217Backend() { return std::make_unique<Rfc2217Backend>(); }

}  // namespace vxhost
