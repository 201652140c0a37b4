#include "port.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <time.h>

#include "point_list.h"
#include "point_value.h"
#include "text_forms.h"

namespace vxhost {
namespace {

// What the faces know of a port for its life.
PortInfo portInfo(const PortConfig& config, const Plugin& plugin) {
    PortInfo info;
    info.name = config.name;
    info.number = config.number;
    info.title = plugin.title();
    info.version = plugin.version();
    info.device = config.line.device;
    info.framing = describeFraming(config.line);
    for (const ScanMethodConfig& m : config.methods)
        info.methods.push_back(MethodInfo {m.index, m.stationName, m.station, m.dataType, valueTypeBuffer(m.valueType),
                                           m.readAddress, m.bufAddress, m.readSize});
    info.bufferSizes = config.bufferSizes.cells;
    for (const auto& [key, value] : config.entries) {
        std::string v = value;
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        info.entries.emplace_back(key, std::move(v));
    }
    // A write waits for the poll in progress (at most twice the read time-out
    // and 5 s) and then takes up to its own time-outs, with some sleeps in between.
    info.writeWait = std::chrono::seconds(2 * (config.readTimeout + config.writeTimeout) + 15);
    return info;
}

}  // namespace

Port::Port(const PortConfig& config, const Plugin& plugin, RunEvents& events)
    : PortEndpoint(config.bufferSizes),
      config_(config),
      plugin_(plugin),
      api_(plugin.api()),
      events_(events),
      trace_(*this, config.name),
      keeper_(config.line, *this, trace_, config.name),
      tally_(std::make_shared<PortTally>(config.methods.size())),
      info_(portInfo(config, plugin)),
      values_(config.bufferSizes.cells),
      writes_(writeTarget(config, plugin)),
      resolver_(portPoints(config), config.methods.size()),
      points_(pointInfos(resolver_.defs()),
              [defs = resolver_.defs(), target = writes_.target()](std::size_t index, double value) {
                  return pointWriteRequest(defs.at(index), value, target);
              }) {
    cycle_.port = config_.name;
    cycle_.portNumber = config_.number;
    cycle_.driverTitle = plugin_.title();
    cycle_.framing = describeFraming(config_.line);
    followTracing();
}

Port::~Port() { retire(); }

void Port::retire() {
    if (record_) {
        api_.ProtocolUnInit(record_);
        api_.ProtocolFree(record_);
        record_ = nullptr;
    }
    keeper_.line().close();
    if (registered_) PortRegistry::instance().remove(config_.number, *this);
    registered_ = false;
}

bool Port::openLine() {
    bool open = keeper_.open();
    tally_->setLine(keeper_.line().state());
    return open;
}

std::int64_t Port::activityClock() {
    // The coarse clock: a memory read, and its few milliseconds of grain are
    // nothing beside time-outs of seconds.
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec + 1;  // never 0
}

bool Port::stalled(std::int64_t now) const {
    std::int64_t since = busySince_.load(std::memory_order_relaxed);
    if (since == 0) return false;
    std::int64_t limit = 2 * (std::max(config_.readTimeout, 1) + std::max(config_.writeTimeout, 0)) + 15;
    return now - since > limit * 1'000'000'000;
}

void Port::maintainLine(const StopSource* stop) { keeper_.maintain(stop); }

std::unique_ptr<Listening> Port::listen(Listener& listener) {
    auto listening = std::make_unique<PortListening>(listeners_, listener);
    followTracing();
    return listening;
}

void Port::start() {
    if (!registered_) PortRegistry::instance().add(config_.number, *this);
    registered_ = true;
    record_ = api_.ProtocolAlloc();
    for (const auto& [key, value] : config_.members) api_.ProtocolSetMember(record_, key.c_str(), value.c_str());
    api_.ProtocolSetMember(record_, VX_KEY_SCAN_METHOD_COUNT, std::to_string(config_.methods.size()).c_str());
    for (const ScanMethodConfig& m : config_.methods) api_.ProtocolSetMember(record_, VX_KEY_SCAN_METHOD, m.record.c_str());
    api_.ProtocolInit(record_);
}

void Port::beginWrite() {
    writing_ = true;
    followTracing();
    idleBeforeWrite_ = busySince_.load(std::memory_order_relaxed) == 0;
    markBusy();
}

WriteReport Port::finishWrite(WriteReport w, int result) {
    writing_ = false;
    if (idleBeforeWrite_) markIdle();
    trace_.flushAll();
    keeper_.reportLoss();
    w.port = config_.name;
    w.result = result;
    w.durationMs = std::chrono::duration<double, std::milli>(Clock::now() - w.start).count();
    if (resultHasErrorText(result)) w.error = errorText();
    w.changes = buffers().takeChanges();
    values_.publish(w.changes, -1, 0, w.start);
    events_.wrote(*this, w);
    return w;
}

WriteReport Port::write(const WriteRequest& r) {
    WriteReport w;
    w.operation = r.operation;
    w.station = r.station;
    w.address = r.address;
    w.addressRead = r.addressRead;
    w.warning = r.warning;
    w.kind = r.kind;
    w.mode = r.mode;
    w.what = describeWrite(r);
    // Shown before the write goes out, on every face.
    if (!r.warning.empty()) events_.notice("port " + config_.name + ": warning: " + r.warning);
    w.start = Clock::now();
    beginWrite();
    int result = 0;
    switch (r.operation) {
        case WriteOperation::Bit:
            w.value = r.value;
            result = api_.ProtocolWriteBit(record_, r.station, r.address, static_cast<unsigned short>(r.value),
                                           r.kind.c_str(), r.mode, r.trailing.c_str());
            break;
        case WriteOperation::Word:
            w.value = r.value;
            result = api_.ProtocolWriteWord(record_, r.station, r.address, r.value, r.kind.c_str(), r.mode,
                                            r.trailing.c_str());
            break;
        case WriteOperation::Block: {
            w.data = r.data;
            w.blockSize = r.size;
            w.blockType = r.blockType;
            // The plug-in reads the block by its size and type; give it room
            // for the widest element type whatever the data given, zero-filled.
            std::vector<std::uint8_t> block(
                std::max<std::size_t>(r.data.size(), 8u * static_cast<std::size_t>(std::abs(r.size))) + 1024, 0);
            std::copy(r.data.begin(), r.data.end(), block.begin());
            result = api_.ProtocolWriteBlock(record_, r.station, r.address, block.data(), r.kind.c_str(), r.mode,
                                             r.trailing.c_str(), r.size, r.blockType);
            break;
        }
    }
    return finishWrite(std::move(w), result);
}

std::string Port::drawTitle() {
    std::array<char, VX_TEXT_BUFFER_SIZE + 1> buf {};
    api_.ProtocolDrawMethodTitle(nullptr, 0, 0, kDescribeCharWidth, kDescribeCharHeight, buf.data());
    buf.back() = '\0';
    return buf.data();
}

std::string Port::drawMethod(int index) {
    std::array<char, VX_TEXT_BUFFER_SIZE + 1> buf {};
    api_.ProtocolDrawMethod(record_, 0, 0, index, kDescribeCharWidth, kDescribeCharHeight, buf.data());
    buf.back() = '\0';
    return buf.data();
}

std::string Port::errorText() {
    std::array<char, VX_TEXT_BUFFER_SIZE + 1> buf {};
    api_.ProtocolGetErrMsg2(record_, buf.data());
    buf.back() = '\0';
    return buf.data();
}

// The read cycle: each scan method through ProtocolRead with its state byte
// until a final result, then what it stored.

int Port::readOnce(int index, const StopSource& stop) {
    // A plug-in that never finishes would hold the port for ever; give it the
    // read time-out twice over and some more, then leave the poll in progress.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2 * std::max(config_.readTimeout, 1) + 5);
    unsigned char state = 0;
    int result = api_.ProtocolRead(record_, &state, index);
    keeper_.reportLoss();
    while (result == VX_RESULT_CONTINUE && !stop.stopRequested()) {
        if (std::chrono::steady_clock::now() > limit) {
            events_.notice("port " + config_.name + ": scan method " + std::to_string(index) +
                           " still in progress after the read time-out; abandoned",
                           LogLevel::Warning);
            break;
        }
        keeper_.line().waitReadable(kReadSlice);
        // The records of earlier polls do not wait for a slow reply.
        events_.flushDue();
        keeper_.reportLoss();
        result = api_.ProtocolRead(record_, &state, index);
        keeper_.reportLoss();
    }
    return result;
}

PollReport Port::poll(int index, long cycle, const StopSource& stop) {
    const ScanMethodConfig& m = config_.methods.at(static_cast<std::size_t>(index));
    PollReport report;
    report.port = config_.name;
    report.portNumber = config_.number;
    report.cycle = cycle;
    report.method = index;
    report.points = &points_;
    report.stationName = m.stationName;
    report.station = m.station;
    report.dataType = m.dataType;
    std::uint64_t refusedBefore = buffers().refusedStores();
    markBusy();
    report.start = Clock::now();
    auto began = std::chrono::steady_clock::now();

    // Without a trace, received bytes are only handed out: the callbacks
    // take them from the line's buffer themselves.
    followTracing();
    setPlainLine(tracing() ? nullptr : &keeper_.line());
    // A poll that failed on an open line is tried again at once, up to the
    // port's retries; one abandoned or stopped is not.
    int result = readOnce(index, stop);
    while (result != VX_RESULT_DONE && result != VX_RESULT_CONTINUE && report.retries < config_.retries &&
           !stop.stopRequested() && keeper_.line().isOpen()) {
        ++report.retries;
        markBusy();
        result = readOnce(index, stop);
    }
    trace_.flushAll();
    report.result = result;
    report.durationMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    report.line = keeper_.line().state();
    if (resultHasErrorText(result)) report.error = errorText();
    report.changes = buffers().takeChanges();
    report.refused = buffers().refusedStores() - refusedBefore;
    return report;
}

const CycleReport& Port::runCycle(long cycle, const StopSource& stop,
                                  const std::function<void(const PollReport&)>& onPoll, const StopSource& leave) {
    CycleReport& report = cycle_;  // port, number, driver and framing set once
    if (report.device != keeper_.line().settings().device) report.device = keeper_.line().settings().device;
    report.cycle = cycle;
    report.time = Clock::now();
    report.polls.clear();
    for (int i = 0; i < static_cast<int>(config_.methods.size()) && !leave.stopRequested(); ++i) {
        markBusy();
        tasks_.runPending();
        // A network line's first connect, made here, is not a reopen.
        bool wasOpen = keeper_.line().isOpen() || keeper_.firstOpenPending();
        keeper_.maintain(&leave);  // a connect ends with the port leaving the run
        if (!wasOpen && keeper_.line().isOpen()) tally_->countReopen();
        PollReport p = poll(i, cycle, stop);
        if (stop.stopRequested() && p.result == VX_RESULT_CONTINUE) break;
        // The values and points before the tally that makes them fresh.
        values_.publish(p.changes, p.method, p.cycle, p.start);
        resolver_.resolve(p, values_, points_);
        tally_->count(p);
        if (onPoll) onPoll(p);
        report.polls.push_back(std::move(p));
    }
    // As the cycle left it: a network line is connected by the cycle's first look.
    report.line = keeper_.line().state();
    return report;
}

// What the plug-in's callbacks reach on a port: the line and the trace.

int Port::readFromPort(std::span<std::uint8_t> out) {
    std::size_t n = keeper_.line().read(out, writing_ ? kWriteReadWait : std::chrono::milliseconds {});
    trace_.received(out.first(n));
    return static_cast<int>(n);
}

int Port::writeOutput(std::span<const std::uint8_t> bytes) {
    std::size_t n = keeper_.line().write(bytes);
    trace_.sent(bytes.first(n));
    return static_cast<int>(n);
}

void Port::clearInput() { trace_.dropped(keeper_.line().clearInput()); }

void Port::endSentLine() { trace_.endSent(); }
void Port::endReceivedLine() { trace_.endReceived(); }

}  // namespace vxhost
