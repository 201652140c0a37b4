#include "port.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "format.h"

namespace vxhost {
Port::Port(const PortConfig& config, const Plugin& plugin, Output& output)
    : PortEndpoint(config.bufferSizes),
      config_(config),
      plugin_(plugin),
      api_(plugin.api()),
      output_(output),
      trace_(output, config.name),
      keeper_(config.line, output, trace_, config.name) {
    cycle_.port = config_.name;
    cycle_.portNumber = config_.number;
    cycle_.driverTitle = plugin_.title();
    cycle_.framing = describeFraming(config_.line);
    PortRegistry::instance().add(config_.number, *this);
}

Port::~Port() {
    if (record_) {
        api_.ProtocolUnInit(record_);
        api_.ProtocolFree(record_);
    }
    PortRegistry::instance().remove(config_.number, *this);
}

bool Port::openLine() { return keeper_.open(); }

void Port::maintainLine() { keeper_.maintain(); }

void Port::start() {
    record_ = api_.ProtocolAlloc();
    for (const auto& [key, value] : config_.members) api_.ProtocolSetMember(record_, key.c_str(), value.c_str());
    api_.ProtocolSetMember(record_, VX_KEY_SCAN_METHOD_COUNT, std::to_string(config_.methods.size()).c_str());
    for (const ScanMethodConfig& m : config_.methods) api_.ProtocolSetMember(record_, VX_KEY_SCAN_METHOD, m.record.c_str());
    api_.ProtocolInit(record_);
}

WriteReport Port::finishWrite(WriteReport w, int result) {
    writing_ = false;
    trace_.flushAll();
    keeper_.reportLoss();
    w.port = config_.name;
    w.result = result;
    w.durationMs = std::chrono::duration<double, std::milli>(Clock::now() - w.start).count();
    if (resultHasErrorText(result)) w.error = errorText();
    w.changes = buffers().takeChanges();
    return w;
}

namespace {

WriteReport writeRecord(WriteOperation operation, int station, unsigned address, const std::string& kind,
                        unsigned short mode) {
    WriteReport w;
    w.operation = operation;
    w.station = station;
    w.address = address;
    w.kind = kind;
    w.mode = mode;
    w.start = Clock::now();
    return w;
}

std::string describeWrite(const char* what, int station, unsigned address, const std::string& middle,
                          const std::string& kind, unsigned short mode) {
    return std::string(what) + " station " + std::to_string(station) + " address " + std::to_string(address) + " " +
           middle + " kind \"" + kind + "\" mode " + std::to_string(mode);
}

}  // namespace

WriteReport Port::writeBit(int station, unsigned address, unsigned short value, const std::string& kind,
                           unsigned short mode, const std::string& trailing) {
    WriteReport w = writeRecord(WriteOperation::Bit, station, address, kind, mode);
    w.value = value;
    w.what = describeWrite("write-bit", station, address, "value " + std::to_string(value), kind, mode);
    writing_ = true;
    int r = api_.ProtocolWriteBit(record_, station, address, value, kind.c_str(), mode, trailing.c_str());
    return finishWrite(std::move(w), r);
}

WriteReport Port::writeWord(int station, unsigned address, double value, const std::string& kind,
                            unsigned short mode, const std::string& trailing) {
    WriteReport w = writeRecord(WriteOperation::Word, station, address, kind, mode);
    w.value = value;
    w.what = describeWrite("write-word", station, address, "value " + formatNumber(value), kind, mode);
    writing_ = true;
    int r = api_.ProtocolWriteWord(record_, station, address, value, kind.c_str(), mode, trailing.c_str());
    return finishWrite(std::move(w), r);
}

WriteReport Port::writeBlock(int station, unsigned address, const std::vector<std::uint8_t>& data, short blockSize,
                             unsigned char blockType, const std::string& kind, unsigned short mode,
                             const std::string& trailing) {
    WriteReport w = writeRecord(WriteOperation::Block, station, address, kind, mode);
    w.data = data;
    w.blockSize = blockSize;
    w.blockType = blockType;
    w.what = describeWrite("write-block", station, address,
                           "size " + std::to_string(blockSize) + " type " + std::to_string(blockType), kind, mode);
    // The plug-in reads the block by its size and type; give it room for the
    // widest element type whatever the data given, zero-filled.
    std::vector<std::uint8_t> block(std::max<std::size_t>(data.size(), 8u * static_cast<std::size_t>(std::abs(blockSize))) + 1024, 0);
    std::copy(data.begin(), data.end(), block.begin());
    writing_ = true;
    int r = api_.ProtocolWriteBlock(record_, station, address, block.data(), kind.c_str(), mode, trailing.c_str(),
                                    blockSize, blockType);
    return finishWrite(std::move(w), r);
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

}  // namespace vxhost
