#include "port.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "format.h"

namespace vxhost {
Port::Port(const PortConfig& config, const Plugin& plugin, Output& output)
    : config_(config),
      plugin_(plugin),
      api_(plugin.api()),
      output_(output),
      line_(config.line),
      buffers_(config.bufferSizes) {
    PortRegistry::instance().add(config_.number, *this);
}

Port::~Port() {
    if (record_) {
        api_.ProtocolUnInit(record_);
        api_.ProtocolFree(record_);
    }
    PortRegistry::instance().remove(config_.number, *this);
}

bool Port::openLine() {
    lastOpenAttempt_ = std::chrono::steady_clock::now();
    if (line_.open()) return true;
    output_.notice("port " + config_.name + ": " + line_.error());
    return false;
}

void Port::start() {
    record_ = api_.ProtocolAlloc();
    for (const auto& [key, value] : config_.members) api_.ProtocolSetMember(record_, key.c_str(), value.c_str());
    api_.ProtocolSetMember(record_, "nScanMethodHap", std::to_string(config_.methods.size()).c_str());
    for (const ScanMethodConfig& m : config_.methods) api_.ProtocolSetMember(record_, "scanMethod", m.record.c_str());
    api_.ProtocolInit(record_);
}

void Port::reportLoss() {
    if (!line_.takeLost()) return;
    flushTraces();
    output_.notice("port " + config_.name + ": " + line_.error() + "; reopening");
    reopenFailureReported_ = false;
    lastOpenAttempt_ = std::chrono::steady_clock::now();
}

void Port::maintainLine() {
    reportLoss();
    if (line_.isOpen()) return;
    auto now = std::chrono::steady_clock::now();
    if (now - lastOpenAttempt_ < kReopenInterval) return;
    lastOpenAttempt_ = now;
    if (line_.open()) {
        output_.notice("port " + config_.name + ": " + line_.settings().device + " reopened");
        reopenFailureReported_ = false;
    } else if (!reopenFailureReported_) {
        output_.notice("port " + config_.name + ": " + line_.error() + "; still trying");
        reopenFailureReported_ = true;
    }
}

PollReport Port::poll(int index, long cycle, const StopSource& stop) {
    const ScanMethodConfig& m = config_.methods.at(static_cast<std::size_t>(index));
    PollReport report;
    report.port = config_.name;
    report.portNumber = config_.number;
    report.cycle = cycle;
    report.method = index;
    report.stationName = m.stationName;
    report.station = m.station;
    report.dataType = m.dataType;
    std::uint64_t refusedBefore = buffers_.refusedStores();

    // A plug-in that never finishes would hold the port for ever; give it the
    // read time-out twice over and some more, then leave the poll in progress.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2 * std::max(config_.readTimeout, 1) + 5);
    unsigned char state = 0;
    int result = api_.ProtocolRead(record_, &state, index);
    reportLoss();
    while (result == VX_RESULT_CONTINUE && !stop.stopRequested()) {
        if (std::chrono::steady_clock::now() > limit) {
            output_.notice("port " + config_.name + ": scan method " + std::to_string(index) +
                           " still in progress after the read time-out; abandoned");
            break;
        }
        line_.waitReadable(kReadSlice);
        reportLoss();
        result = api_.ProtocolRead(record_, &state, index);
        reportLoss();
    }
    flushTraces();
    report.result = result;
    report.time = Clock::now();
    if (resultHasErrorText(result)) report.error = errorText();
    report.changes = buffers_.takeChanges();
    report.refused = buffers_.refusedStores() - refusedBefore;
    return report;
}

CycleReport Port::runCycle(long cycle, const StopSource& stop, const std::function<void(const PollReport&)>& onPoll) {
    CycleReport report;
    report.port = config_.name;
    report.portNumber = config_.number;
    report.driverTitle = plugin_.title();
    report.device = line_.settings().device;
    report.cycle = cycle;
    report.time = Clock::now();
    for (int i = 0; i < static_cast<int>(config_.methods.size()) && !stop.stopRequested(); ++i) {
        maintainLine();
        PollReport p = poll(i, cycle, stop);
        if (stop.stopRequested() && p.result == VX_RESULT_CONTINUE) break;
        if (onPoll) onPoll(p);
        report.polls.push_back(std::move(p));
    }
    return report;
}

WriteReport Port::finishWrite(std::string what, int result) {
    writing_ = false;
    flushTraces();
    reportLoss();
    WriteReport w;
    w.port = config_.name;
    w.what = std::move(what);
    w.result = result;
    if (resultHasErrorText(result)) w.error = errorText();
    return w;
}

WriteReport Port::writeBit(int station, unsigned address, unsigned short value, const std::string& kind,
                           unsigned short mode, const std::string& trailing) {
    writing_ = true;
    int r = api_.ProtocolWriteBit(record_, station, address, value, kind.c_str(), mode, trailing.c_str());
    return finishWrite("write-bit station " + std::to_string(station) + " address " + std::to_string(address) +
                           " value " + std::to_string(value) + " kind \"" + kind + "\" mode " + std::to_string(mode),
                       r);
}

WriteReport Port::writeWord(int station, unsigned address, double value, const std::string& kind,
                            unsigned short mode, const std::string& trailing) {
    writing_ = true;
    int r = api_.ProtocolWriteWord(record_, station, address, value, kind.c_str(), mode, trailing.c_str());
    return finishWrite("write-word station " + std::to_string(station) + " address " + std::to_string(address) +
                           " value " + formatNumber(value) + " kind \"" + kind + "\" mode " + std::to_string(mode),
                       r);
}

WriteReport Port::writeBlock(int station, unsigned address, const std::vector<std::uint8_t>& data, short blockSize,
                             unsigned char blockType, const std::string& kind, unsigned short mode,
                             const std::string& trailing) {
    // The plug-in reads the block by its size and type; give it room for the
    // widest element type whatever the data given, zero-filled.
    std::vector<std::uint8_t> block(std::max<std::size_t>(data.size(), 8u * static_cast<std::size_t>(std::abs(blockSize))) + 1024, 0);
    std::copy(data.begin(), data.end(), block.begin());
    writing_ = true;
    int r = api_.ProtocolWriteBlock(record_, station, address, block.data(), kind.c_str(), mode, trailing.c_str(),
                                    blockSize, blockType);
    return finishWrite("write-block station " + std::to_string(station) + " address " + std::to_string(address) +
                           " size " + std::to_string(blockSize) + " type " + std::to_string(blockType) + " kind \"" +
                           kind + "\" mode " + std::to_string(mode),
                       r);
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

int Port::readInput(std::span<std::uint8_t> out) {
    std::size_t n = line_.read(out, writing_ ? kWriteReadWait : std::chrono::milliseconds {});
    if (n) {
        if (!sent_.bytes.empty()) flushTrace(sent_, "TX");
        traceBytes(received_, out.first(n));
    }
    return static_cast<int>(n);
}

int Port::writeOutput(std::span<const std::uint8_t> bytes) {
    if (!received_.bytes.empty()) flushTrace(received_, "RX");
    std::size_t n = line_.write(bytes);
    traceBytes(sent_, bytes.first(n));
    return static_cast<int>(n);
}

void Port::clearInput() {
    std::vector<std::uint8_t> dropped = line_.clearInput();
    if (!dropped.empty() && output_.tracing()) output_.trace(Clock::now(), config_.name, "RX dropped", dropped);
}

void Port::endSentLine() { flushTrace(sent_, "TX"); }
void Port::endReceivedLine() { flushTrace(received_, "RX"); }

void Port::traceBytes(TraceLine& line, std::span<const std::uint8_t> bytes) {
    if (!output_.tracing() || bytes.empty()) return;
    if (line.bytes.empty()) line.start = Clock::now();
    line.bytes.insert(line.bytes.end(), bytes.begin(), bytes.end());
}

void Port::flushTrace(TraceLine& line, std::string_view direction) {
    if (line.bytes.empty()) return;
    output_.trace(line.start, config_.name, direction, line.bytes);
    line.bytes.clear();
}

void Port::flushTraces() {
    flushTrace(sent_, "TX");
    flushTrace(received_, "RX");
}

}  // namespace vxhost
