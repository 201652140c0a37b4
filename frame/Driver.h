// The one record a driver gives the frame.
//
// Every plug-in defines exactly one `const DRIVER_RECORD kDriver` in its entry
// file.  The frame owns everything around it:
//
//  - the life cycle: ProcProtocolInit reads the first field of the protocol
//    option text (an unsigned 16-bit number, 0 when the text is empty), picks
//    the form of the first row of `forms` with that value (else `pOtherForm`),
//    makes the driver's state with NewState, then runs Started (its result is
//    the result of ProcProtocolInit; none: 1); ProcProtocolUnInit releases the
//    state with DeleteState;
//  - the refusal of a port used before ProtocolInit (no state): every entry
//    point, block writes included, sets "<sName> port is not initialized."
//    and returns 2006 before anything else;
//  - the scan methods' kinds: whenever the host replaces the table or an
//    entry of a started port, and at ProtocolInit, each method's kind text is
//    resolved with FindKind once; the read gets the row with the method;
//  - the read phases: with bRecvMode 0 SendRequest (and, for a protocol whose
//    request call goes straight on receiving, ReceiveReply in the same call),
//    else ReceiveReply; a reply it reports checked goes to StoreReply;
//  - a write that takes over a read waiting for its reply (every exchange a
//    write starts is counted): the read ends as `takeover` says;
//  - the address a write takes (WriteAddress): the writes get the address
//    taken, and a host that checks a write asks the same rule through
//    ProtocolGetWriteRules, with bBitLevel;
//  - the cells a scan method stores, for a host that asks
//    (ProtocolGetMethodCells): the record is read as a port reads it, its
//    kind resolved with FindKind and the form chosen by the option, and
//    MethodCells says which cells; the frame's stores take 16-bit
//    addresses, so they wrap at 65536;
//  - the block-write refusal when the record has no WriteBlock;
//  - the description: the title and method columns drawn from `columns`.
//
// The driver supplies only what its protocol says: its request, its reply
// rule and checks, its decoding, its writes, and its tables.
#pragma once

#include <cstdint>
#include <span>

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

// A scan method as the read cycle hands it to the driver: the table entry and
// the kind row FindKind gave for its kind text (null when the record has no
// FindKind).
struct READ_METHOD {
    SCAN_METHOD_STRUCT* pMethod;
    const void* pKind;
    template <class KIND>
    const KIND& Kind() const {
        return *static_cast<const KIND*>(pKind);
    }
};

// ReceiveReply's result for a reply that passed the protocol's checks and is
// ready for StoreReply; any other result ends the call as it is.
constexpr int REPLY_CHECKED = 0;

// Send phase: builds the method's request and starts its exchange
// (StartExchange with EXCHANGE_READ_CYCLE): 2, or a refusal with its text.
using DriverSendFn = int (*)(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method);
// Receive phase: collects the reply and runs the protocol's checks on a
// complete one: REPLY_CHECKED, 2 while it waits, or a failure.
using DriverReceiveFn = int (*)(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method);
// Stores the values of a checked reply: 1, or a failure.
using DriverStoreFn = int (*)(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method);
using DriverWriteBitFn = int (*)(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                                 const char* sKind, uint16_t wMode);
using DriverWriteWordFn = int (*)(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue,
                                  const char* sKind, uint16_t wMode);
using DriverWriteBlockFn = int (*)(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint8_t* pData,
                                   int16_t nBlockSize, uint8_t cBlockType, const char* sKind, uint16_t wMode);

// How a read waiting for its reply ends once a write has started an exchange
// of its own on the line (the write took the reply state over).  Nothing of
// what comes after is stored.
enum class TakeoverEnd : uint8_t {
    AtOnce,     // the next call of the read gives nResult
    AtTimeOut,  // the read takes no more bytes and gives nResult once its read time-out has passed
    AfterReply  // the answer that comes is received and checked as usual, then the read gives nResult
};
struct TAKEOVER_RULE {
    int nResult;
    TakeoverEnd end;
};

// The address a write takes: the one the driver uses, and whether it is the
// decimal reading (DecimalReading) of the one given.
struct WRITE_ADDRESS {
    uint32_t dwAddress;
    bool bDecimal;
};
// The address rule of a driver for the form the protocol option chose, the
// write (VX_WRITE_BIT, VX_WRITE_WORD, VX_WRITE_BLOCK) and its kind text.
using DriverWriteAddressFn = WRITE_ADDRESS (*)(const void* pForm, int nOperation, const char* sKind,
                                               uint32_t dwAddress);

// The cells a scan method's polls store, added to pCells (AddCells) for the
// form the protocol option chose; pKind is the method's kind row (null when
// the record has no FindKind).
using DriverMethodCellsFn = void (*)(const void* pForm, const SCAN_METHOD_STRUCT& method, const void* pKind,
                                     VxMethodCells& cells);

struct DRIVER_RECORD {
    const char* sTitle;  // ProcProtocolGetDriverTitle
    const char* sName;   // the name in the refusal of a port used before ProtocolInit
    std::span<const DRIVER_FORM_ROW> forms;
    const void* pOtherForm;
    void* (*NewState)(LOCAL_PORT_STRUCT* pPort, const void* pForm);
    void (*DeleteState)(void* pState);
    int (*Started)(LOCAL_PORT_STRUCT* pPort);  // null: ProcProtocolInit gives 1
    const void* (*FindKind)(const char* sKind);  // a method's kind row; null: the read needs none
    DriverSendFn SendRequest;
    bool bReceiveWithRequest;  // the call that sends the request goes straight on receiving
    DriverReceiveFn ReceiveReply;
    DriverStoreFn StoreReply;
    TAKEOVER_RULE takeover;
    DriverWriteBitFn WriteBit;
    DriverWriteWordFn WriteWord;
    DriverWriteBlockFn WriteBlock;  // null: every block write is refused
    // The address each write takes; the frame hands the writes the address
    // taken, and tells a host that asks (ProtocolGetWriteRules).  Null: every
    // address as given.
    DriverWriteAddressFn WriteAddress;
    bool bBitLevel;  // a bit write sends its value to the device as it is, not as off or on
    // The cells a scan method's polls store, as a host asks them
    // (ProtocolGetMethodCells).  Null: the method's wReadSize cells from
    // wBufAddress in the buffer of its value type.
    DriverMethodCellsFn MethodCells;
    DESCRIBE_TABLE describe;
};

// FindKind of a kind table whose lookup gives a row for every text.
template <class KIND, const KIND& (*Find)(const char* sKind)>
const void* FindKindOf(const char* sKind) {
    return &Find(sKind);
}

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
// The driver's state of a started port.
void* DriverStateOf(LOCAL_PORT_STRUCT* pPort);
template <class STATE>
STATE* StateOf(LOCAL_PORT_STRUCT* pPort) {
    return static_cast<STATE*>(DriverStateOf(pPort));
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

// Cells wFirst .. wFirst + nCount - 1 of a buffer (VX_BUFFER_*) added to the
// cells a method stores: the buffer's range grows to hold them; bUpTo: the
// count is only the most a reply can bring.  A count of 0 adds nothing.
void AddCells(VxMethodCells& cells, int nBuffer, uint32_t dwFirst, uint32_t dwCount, bool bUpTo = false);
// The same cells of the WORD, DWORD and FLOAT buffers, which StoreAll fills at once.
void AddNumberCells(VxMethodCells& cells, uint32_t dwFirst, uint32_t dwCount, bool bUpTo = false);

// The address written as at least four hex digits and read back as a decimal
// number, up to the first character that is not a decimal digit (0010h -> 10).
uint32_t DecimalReading(uint32_t dwAddress);
// The same address taken in decimal reading, for a record's WriteAddress.
inline WRITE_ADDRESS DecimalAddress(uint32_t dwAddress) { return WRITE_ADDRESS {DecimalReading(dwAddress), true}; }
inline WRITE_ADDRESS AddressAsGiven(uint32_t dwAddress) { return WRITE_ADDRESS {dwAddress, false}; }

// A code and its text.
struct CODE_TEXT {
    uint32_t dwCode;
    const char* sText;
};
// The text of the code's row, or sOther.
const char* CodeText(std::span<const CODE_TEXT> rows, uint32_t dwCode, const char* sOther);
