// The one record a driver gives the frame.
//
// Every plug-in defines exactly one `const DRIVER_RECORD kDriver` in its entry
// file.  The frame owns everything around it:
//
//  - the life cycle: ProcProtocolInit reads the first field of the protocol
//    option text (an unsigned 16-bit number, 0 when the text is empty), picks
//    the form of the first row of `forms` with that value (else `pOtherForm`),
//    makes the driver's state with NewState and keeps it in pDriverData, then
//    runs Started (its result is the result of ProcProtocolInit; none: 1);
//    ProcProtocolUnInit releases the state with DeleteState;
//  - the refusal of a port used before ProtocolInit (no state): every entry
//    point sets "<sName> port is not initialized." and returns 2006;
//  - the scan-method table: whenever the host replaces the table or an entry of
//    a started port, MethodsChanged is called (a driver that keeps what it
//    resolved per method resolves again there);
//  - the block-write refusal when the record has no WriteBlock;
//  - the description: the title and method columns drawn from `columns`.
//
// The driver supplies only what its protocol says: one read step per call
// (send phase with bRecvMode 0, else receive), its writes, and its tables.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dll_lib.h"

// Protocol option value -> form.
struct DRIVER_FORM_ROW {
    uint16_t wOption;
    const void* pForm;
};

// What one description column shows of a scan method.
enum class MethodField : uint8_t {
    StationNumber,    // "%3d" of wStation
    StationName,      // sStationName
    Kind,             // sDataType
    AddressUnsigned,  // "%3Xh" with the hex flag, else "%3u"
    AddressSigned,    // "%3Xh" with the hex flag, else "%3d"
    BufAddress,       // "%3d"
    ReadSize,         // "%3d"
    Extra2,           // "%3d"
    Extra3,           // "%3d"
};

// One column: its title (null: none) at nTitleAt and the method's field at
// nMethodAt, both in units of half the character height from x.
struct DESCRIBE_COLUMN {
    const char* sTitle;
    int nTitleAt;
    int nMethodAt;
    MethodField field;
};

struct DESCRIBE_TABLE {
    std::span<const DESCRIBE_COLUMN> columns;
    int nDwordIndent;  // methods storing into the DWORD buffer are drawn this many units further right
};

using DriverReadFn = int (*)(LOCAL_PORT_STRUCT* pPort, int nScanIndex);
using DriverWriteBitFn = int (*)(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                                 const char* sKind, uint16_t wMode);
using DriverWriteWordFn = int (*)(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue,
                                  const char* sKind, uint16_t wMode);
using DriverWriteBlockFn = int (*)(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint8_t* pData,
                                   int16_t nBlockSize, uint8_t cBlockType, const char* sKind, uint16_t wMode);

struct DRIVER_RECORD {
    const char* sTitle;  // ProcProtocolGetDriverTitle
    const char* sName;   // the name in the refusal of a port used before ProtocolInit
    std::span<const DRIVER_FORM_ROW> forms;
    const void* pOtherForm;
    void* (*NewState)(LOCAL_PORT_STRUCT* pPort, const void* pForm);
    void (*DeleteState)(void* pState);
    int (*Started)(LOCAL_PORT_STRUCT* pPort);         // null: ProcProtocolInit gives 1
    void (*MethodsChanged)(LOCAL_PORT_STRUCT* pPort);  // null: nothing is kept per method
    DriverReadFn Read;
    DriverWriteBitFn WriteBit;
    DriverWriteWordFn WriteWord;
    DriverWriteBlockFn WriteBlock;  // null: every block write is refused
    DESCRIBE_TABLE describe;
};

// The plug-in's record, defined by its entry file.
extern const DRIVER_RECORD kDriver;

// State makers for the record: a zero-filled STATE, with its pForm member set
// to the chosen form where it has one.
template <class STATE>
void* NewStateOf(LOCAL_PORT_STRUCT*, const void* pForm) {
    auto* pState = new STATE {};
    if constexpr (requires { pState->pForm; })
        pState->pForm = static_cast<decltype(pState->pForm)>(pForm);
    else
        (void)pForm;
    return pState;
}
template <class STATE>
void DeleteStateOf(void* pState) {
    delete static_cast<STATE*>(pState);
}
template <class STATE>
STATE* StateOf(LOCAL_PORT_STRUCT* pPort) {
    return static_cast<STATE*>(pPort->pDriverData);
}

// Helpers every protocol needs -----------------------------------------------

// Stores one value at the same address of the WORD, DWORD and FLOAT buffers, in
// that order: a float as its truncation toward zero (low 16 and 32 bits) and
// itself; an integer as its low 16 bits, itself and its value as a float.
inline void StoreAll(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, float fValue) {
    int64_t n = TruncToInt64(fValue);
    PokeWORD(pPort, wAddress, static_cast<uint16_t>(n));
    PokeDWORD(pPort, wAddress, static_cast<uint32_t>(n));
    PokeFLOAT(pPort, wAddress, fValue);
}
inline void StoreAll(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, uint32_t dwValue) {
    PokeWORD(pPort, wAddress, static_cast<uint16_t>(dwValue));
    PokeDWORD(pPort, wAddress, dwValue);
    PokeFLOAT(pPort, wAddress, static_cast<float>(dwValue));
}

// The address written as at least four hex digits and read back as a decimal
// number, up to the first character that is not a decimal digit (0010h -> 10).
uint32_t DecimalReading(uint32_t dwAddress);

// A code and its text.
struct CODE_TEXT {
    uint32_t dwCode;
    const char* sText;
};
// The text of the code's row, or sOther.
const char* CodeText(std::span<const CODE_TEXT> rows, uint32_t dwCode, const char* sOther);

// The kind row each scan method's kind text resolves to, kept in a driver's
// state: resolved by its MethodsChanged (Resolve), looked up by the read (Of).
template <class KIND, const KIND& (*Find)(const char* sKind)>
class METHOD_KINDS {
public:
    void Resolve(const LOCAL_PORT_STRUCT* pPort) {
        kinds_.clear();
        if (pPort->pScanMethod == nullptr) return;
        for (int k = 0; k < pPort->nScanMethodHap; ++k) kinds_.push_back(&Find(pPort->pScanMethod[k].sDataType));
    }
    // The kind of entry nScanIndex; the lookup is only the guard of a table
    // that changed without Resolve (none does: the frame calls it).
    const KIND& Of(const LOCAL_PORT_STRUCT* pPort, int nScanIndex) const {
        if (nScanIndex >= 0 && static_cast<size_t>(nScanIndex) < kinds_.size())
            return *kinds_[static_cast<size_t>(nScanIndex)];
        return Find(pPort->pScanMethod[nScanIndex].sDataType);
    }

private:
    std::vector<const KIND*> kinds_;
};
