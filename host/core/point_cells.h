// Which cells a scan method's polls store, as each plug-in fills the buffers
// (its page in docs/): the cells a point may be read from.
//
//   every plug-in, unless named below: the buffer of the value type, cells
//     B .. B+N-1 (B the buffer address, N the read size)
//   satec, Modbus form: that buffer, N shortened to the kind's block limit and
//     to 125 registers; ASCII form: WORD, DWORD and FLOAT at once, as many as
//     the kind's reply holds (DATA 47, RTC 7, ...)
//   mag910: WORD, DWORD and FLOAT at once (1; FTM and FDT 3, RMX and RMN 6,
//     ISR 10) and the reply text in STRING at B; addresses wrap at 65536
//   jc2302: that buffer, N or the values a reply of the kind holds in the
//     port's mode, whichever is more (RELAY 26 or 52, DIM and MOTION 64);
//     addresses wrap
//   gmpc2: GIPAM, uRTU, uRTU2, GIMAC3 and IMC2 that buffer, the values of the
//     layout their read address (and extras) choose; PAM2000 and the device
//     modules WORD, DWORD and FLOAT at once (a DPR's text in STRING);
//     addresses wrap
// Where only the reply says how many values come (jc2302, and the gmpc2
// layouts of "as many as the reply holds"), the cells are B .. B+N-1 as
// declared, and any of the 255 a reply can bring as possible.  Cells past the
// end of a buffer are left out (the host refuses such a store).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config.h"

namespace vxhost {

struct CellRange {
    ValueKind kind = ValueKind::Word;
    int first = 0;
    int count = 0;
    bool contains(ValueKind k, int address) const { return k == kind && address >= first && address - first < count; }
};

// Declared: the cells the scan method names (generated points); Possible:
// every cell one of its polls may store (a point list is checked against it).
enum class CellReach { Declared, Possible };
std::vector<CellRange> storedCells(const PortConfig& port, const ScanMethodConfig& method, CellReach reach);

// The plug-in a `plugin` key names, as its pages are named: "satec" for
// satec_driver.so, satec_driver, satec or a path to one of these.
std::string pluginName(std::string_view pluginKey);

// "WORD[0..9]", "FLOAT[20]".
std::string cellRangeText(const CellRange& range);

}  // namespace vxhost
