// Settings of one serial line as the port configuration gives them.
#pragma once

#include <string>

namespace vxhost {

struct LineSettings {
    std::string device;
    unsigned baud = 9600;
    int dataBits = 8;   // 7 or 8
    char parity = 'N';  // 'N', 'E' or 'O'
    int stopBits = 1;   // 1 or 2
};

// True for the baud rates the serial line can be set to.
bool isSupportedBaud(unsigned baud);

// "9600 8N1" style text of the settings (without the device).
std::string describeFraming(const LineSettings& settings);

}  // namespace vxhost
