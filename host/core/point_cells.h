// Which cells a scan method's polls store: the cells a point may be read
// from.  The port's plug-in says so itself, through the loader
// (Plugin::methodCells, the interface's ProtocolGetMethodCells), once it is
// loaded: per buffer a first cell and a count, whether that count is only the
// most a reply can bring (the reply's length decides, as with a length byte),
// and whether addresses wrap at 65536.  The host keeps each answer with its
// scan method (askCells) and knows no plug-in's rules of its own.  Cells past
// the end of a buffer are left out (the host refuses such a store).
#pragma once

#include <string>
#include <vector>

#include "config.h"

namespace vxhost {

class Plugin;

struct CellRange {
    ValueKind kind = ValueKind::Word;
    int first = 0;
    int count = 0;
    bool contains(ValueKind k, int address) const { return k == kind && address >= first && address - first < count; }
};

// Asks the port's plug-in which cells each of its scan methods stores, and
// keeps the answers with the methods.
void askCells(PortConfig& port, const Plugin& plugin);

// Declared: the cells the scan method names (generated points): where only
// the reply says how many values come, those of B .. B+N-1 (B the buffer
// address, N the read size) among them.  Possible: every cell one of its
// polls may store (a point list is checked against it).  The method's plug-in
// must have been asked (askCells); std::logic_error otherwise.
enum class CellReach { Declared, Possible };
std::vector<CellRange> storedCells(const PortConfig& port, const ScanMethodConfig& method, CellReach reach);

// "WORD[0..9]", "FLOAT[20]".
std::string cellRangeText(const CellRange& range);

}  // namespace vxhost
