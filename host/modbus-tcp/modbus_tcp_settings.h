// The [modbus-tcp] section of a port file: vxhost as a Modbus TCP server of
// what it polls, for any SCADA, HMI or PLC that speaks Modbus.
//
//   [modbus-tcp]
//   listen = 0.0.0.0:502           ([ADDRESS:]PORT; 127.0.0.1:502 unless given)
//   unit = A 3                     (port A answers unit id 3; by default its `no`)
//   word_order = high_first        (or low_first: the 32-bit values' word order)
//   max_clients = 16
//   idle_timeout = 60              (seconds without a request before a client is closed)
//   frame_timeout = 5              (seconds a request begun may take to come whole)
//   write_timeout = 10             (seconds a write request waits for its port)
//   stale_after = 0                (seconds from a scan method's last good poll its values are
//                                   still served once its polls fail or the line is lost; 0: none)
//   write = A 100-109 station 1 address 500 kind SETUP mode 0
//
// A `write` line lets the holding registers FIRST-LAST of a port's unit take
// writes (functions 6 and 16): register FIRST + k is a word write of the
// register's value to the plug-in address ADDRESS + k of that station, with
// that kind text and mode.  No other register takes writes, but the writable
// points of a port whose point list places them (modbus_points.h), which
// takes no `write` line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "face.h"
#include "listen_address.h"

namespace vxhost {

// How a 32-bit value (FLOAT, DWORD) lies in its two registers.
enum class WordOrder { HighFirst, LowFirst };

// One `write` line: holding registers first .. last of the port's unit.
struct ModbusWriteMap {
    std::string port;
    unsigned first = 0;
    unsigned last = 0;
    int station = 0;
    unsigned long address = 0;  // the plug-in address register `first` writes
    std::string kind;
    unsigned short mode = 0;
    int line = 0;  // in the file

    bool covers(unsigned reg) const { return reg >= first && reg <= last; }
};

struct ModbusUnit {
    std::string port;
    int unit = 0;
};

struct ModbusTcpSettings {
    ListenAddress listen;
    std::vector<ModbusUnit> units;  // every port of the file, with its unit id
    WordOrder wordOrder = WordOrder::HighFirst;
    int maxClients = 16;
    int idleTimeout = 60;   // seconds
    int frameTimeout = 5;   // seconds
    int writeTimeout = 10;  // seconds
    int staleAfter = 0;     // seconds a value is still served after its scan method's polls fail
    std::vector<ModbusWriteMap> writes;

    // The unit id of a port; -1 for a port the file does not have.
    int unitOf(std::string_view port) const;
};

// "modbus-tcp at 127.0.0.1:502: A unit 1, B unit 2; values served 30 s after their last good poll;
// writes: A 100-109 (station 1 address 500)" (the stale_after part when it is not 0),
// as `vxhost check` shows it.
std::string describeModbusTcp(const ModbusTcpSettings& settings);

// The [modbus-tcp] section checked against the ports of the file, with the
// listen address of --modbus-tcp (the input's flag) in place of the
// section's; nullopt when there is neither.  A fault is a FaceError at its
// line (line 0 for a port that has no unit id only because of --modbus-tcp).
std::optional<ModbusTcpSettings> modbusTcpSettings(const FaceInput& input);

}  // namespace vxhost
