// A scan method as a host configures it, and its 13-field "scanMethod"
// record: the one writer of that record for the plug-in tests, the
// end-to-end tests and the soaks.
#pragma once

#include <cstddef>
#include <string>

namespace vxtest {

// What a scan method holds when a test leaves a field out; a driver's tests
// derive their own (its usual kind, station, size, value type, name).
struct ScanDefaults {
    static constexpr const char* kind = "DATA";
    static constexpr int size = 1;
    static constexpr int station = 1;
    static constexpr int valueType = 0;
    static constexpr const char* name = "meter";
};

// One scan method as a host configures it, and its 13-field record: the one
// fixture record of every driver's tests.
template <class Defaults = ScanDefaults>
struct ScanMethodOf {
    std::string kind = Defaults::kind;
    unsigned address = 0;
    int size = Defaults::size;
    int station = Defaults::station;
    int buf = 100;
    int valueType = Defaults::valueType;
    int hexAddress = 0;
    std::string name = Defaults::name;
    unsigned extra2 = 0;
    unsigned extra3 = 0;
};
using ScanMethod = ScanMethodOf<>;

// "index,valueType,name,station,0,kind,address,hexAddress,buf,size,extra2,extra3,0".
template <class Defaults>
std::string ScanMethodRecord(size_t index, const ScanMethodOf<Defaults>& m) {
    return std::to_string(index) + "," + std::to_string(m.valueType) + "," + m.name + "," + std::to_string(m.station) +
           ",0," + m.kind + "," + std::to_string(m.address) + "," + std::to_string(m.hexAddress) + "," +
           std::to_string(m.buf) + "," + std::to_string(m.size) + "," + std::to_string(m.extra2) + "," +
           std::to_string(m.extra3) + ",0";
}
inline std::string ScanMethodRecord(size_t index, const ScanMethod& m) { return ScanMethodRecord<ScanDefaults>(index, m); }

}  // namespace vxtest
