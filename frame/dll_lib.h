// Driver frame: port record, scan-method table, error text, host callbacks and
// the value stores.  Every plug-in links this frame unchanged and adds only its
// driver record, `const DRIVER_RECORD kDriver` (Driver.h), through which the
// frame serves the ProcProtocol* entry points: the frame owns the life cycle,
// the refusal of a port used before init, the protocol option's form, the
// scan-method table and the methods' kinds, the read phases, the blocking
// exchanges of the writes and the write that takes over a read, the address a
// write takes and the description; the record supplies the protocol's
// request, reply checks and decoding, its writes and its tables.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "HdcClass.h"
#include "TimeOutClass.h"
#include "vx_protocol.h"

// Result codes of the driver entry points, passed to the host unchanged.
enum : int {
    PROTOCOL_DONE = VX_RESULT_DONE,
    PROTOCOL_CONTINUE = VX_RESULT_CONTINUE,
    PROTOCOL_BAD_REPLY = VX_RESULT_BAD_REPLY,
    PROTOCOL_TIMEOUT = VX_RESULT_TIMEOUT,
    PROTOCOL_RECV_OVERFLOW = VX_RESULT_OVERFLOW,
    PROTOCOL_ERROR = VX_RESULT_ERROR,
    PROTOCOL_ERROR2 = VX_RESULT_ERROR2,
};

constexpr int RECV_BUF_SIZE = 1024;
constexpr int SEND_BUF_SIZE = 256;
constexpr int OPTION_TEXT_SIZE = 80;
constexpr int STATION_NAME_SIZE = 20;
constexpr int DATA_TYPE_SIZE = 40;
constexpr int ERROR_TEXT_SIZE = 1000;

struct DEVICE_STRUCT {
    int32_t nDevice;
};

struct SCAN_METHOD_STRUCT {
    int8_t cValueType;  // 0 WORD, 1 FLOAT, 2 DWORD, 3 STRING, 4 DOUBLE, 5 INT64, other: WORD
    uint16_t wStation;
    char sStationName[STATION_NAME_SIZE];
    char sDataType[DATA_TYPE_SIZE];
    uint32_t dwReadAddress;
    uint16_t wBufAddress;
    uint16_t wReadSize;
    uint32_t dwExtra2;
    uint32_t dwExtra3;
    int8_t cReserved2;
    int8_t cReserved1;
    uint8_t bHexAddress;
};

struct LOCAL_PORT_STRUCT {
    SCAN_METHOD_STRUCT* pScanMethod;
    int32_t nScanMethodHap;
    int32_t nBufSizeWORD;
    int32_t nBufSizeFLOAT;
    int32_t nBufSizeDWORD;
    int16_t nPort;
    void* pDriverData;
    char sScanProtocolOption[OPTION_TEXT_SIZE];
    uint8_t bRecvMode;
    int32_t nRecvNeed;
    int32_t nRecvLen;
    uint8_t recvBuf[RECV_BUF_SIZE];
    uint8_t sendBuf[SEND_BUF_SIZE];
    int32_t nSendLen;
    TimeOutClass* pTimeOut;
    int32_t nMaxTimeOutRead;
    int32_t nMaxTimeOutWrite;
    DEVICE_STRUCT Device;
    int32_t nBufSizeSTRING;
    char* pErrMsg;
    int32_t nBufSizeDOUBLE;
    int32_t nBufSizeINT64;
    int32_t nTimeoutMilliRead;
    int32_t nTimeoutMilliWrite;
    int32_t nWritePort;
};

// Error text -----------------------------------------------------------------

// Sets the port's error text printf-style; a text of 1000 characters or more is cut to 999.
void PlcScanSetErrorString(LOCAL_PORT_STRUCT* pPort, const char* sFormat, ...)
    __attribute__((format(printf, 2, 3)));

// Entry points the exports call: the frame serves them through the plug-in's
// driver record (Driver.h) ------------------------------------------------------

int ProcProtocolInit(void* pUnused, LOCAL_PORT_STRUCT* pPort);
void ProcProtocolUnInit(LOCAL_PORT_STRUCT* pPort);
int ProcProtocolRead(LOCAL_PORT_STRUCT* pPort, int nScanIndex);
int ProcProtocolWriteBit(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                         const char* sKind, uint16_t wMode, const char* sTrailing);
int ProcProtocolWriteWord(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue,
                          const char* sKind, uint16_t wMode, const char* sTrailing);
int ProcProtocolWriteBlock(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint8_t* pData,
                           int16_t nBlockSize, uint8_t cBlockType, const char* sKind, uint16_t wMode,
                           const char* sTrailing);
void ProcProtocolDrawMethodTitle(HdcClass* hdc, int x, int y);
void ProcProtocolDrawMethod(LOCAL_PORT_STRUCT* pPort, HdcClass* hdc, int x, int y, SCAN_METHOD_STRUCT* pMethod);
void ProcProtocolGetDriverTitle(char* sTitle);
// After the host replaced the scan-method table or one of its entries.
void ProcProtocolMethodsChanged(LOCAL_PORT_STRUCT* pPort);
// How the driver takes a write on a port with the protocol option text
// (ProtocolGetWriteRules); the texts are not null.
void ProcProtocolGetWriteRules(const char* sOption, int nOperation, const char* sKind, uint32_t dwAddress,
                               VxWriteRules* pRules);

// Which cells a scan method's polls store on a port with the protocol option
// text (ProtocolGetMethodCells); sMethod is its "scanMethod" record.  The
// texts are not null.
void ProcProtocolGetMethodCells(const char* sOption, const char* sMethod, VxMethodCells* pCells);

// A "scanMethod" record (index, value type, station name, station, reserved,
// kind, read address, hex flag, buffer address, read size, extra 2, extra 3,
// reserved) read into m, every field as the port keeps it; its index.
int32_t ReadScanMethod(const char* sRecord, SCAN_METHOD_STRUCT& m);

// Refuses a block write with its text: 2006.
int RefuseBlockWrite(LOCAL_PORT_STRUCT* pPort, int16_t nBlockSize, uint8_t cBlockType);

// Name of a block type in the refusal text ("byte", "ushort", ..., "unknown type").
const char* BlockTypeName(uint8_t cBlockType);

// Host callbacks ---------------------------------------------------------------

int PlcDeviceReadContinue(int nDevice, uint8_t* pBuf, int nCount);
int PlcDeviceWriteContinue(int nDevice, const uint8_t* pBuf, int nCount);
int PlcDeviceWrite(int nDevice, uint8_t cByte);
void PlcDeviceClear(int nDevice);
int PlcDeviceEnable(int nDevice, int8_t cFlag);
int PlcDeviceSetCommState(int nDevice, uint32_t dwBaud, int8_t a, int8_t b, int8_t c);
int PlcDeviceSetCommBreak(int nDevice);
int PlcDeviceClearCommBreak(int nDevice);
int PlcDeviceGetInfo(int nDevice, int nKind, uint8_t* pBuf, int nLen);
int PlcDeviceSetInfo(int nDevice, int nKind, uint8_t* pBuf, int nLen);

void DisplaySendCode(int nPort, uint8_t cByte);
void DisplaySendCodeString(int nPort, const char* sText);
void DisplaySendCodeNextLine(int nPort);
void DisplayRecvCode(int nPort, uint8_t cByte);
void DisplayRecvCodeString(int nPort, const char* sText);
void DisplayRecvCodeNextLine(int nPort);

int ProtocolSetCodeStartEnd(LOCAL_PORT_STRUCT* pPort, int a, int b);
int ProtocolSetCodeMode(LOCAL_PORT_STRUCT* pPort, int a);

int PokeValuePortWORD(int nPort, int nAddress, uint16_t wValue);
int PokeValuePortDWORD(int nPort, int nAddress, uint32_t dwValue);
int PokeValuePortFLOAT(int nPort, int nAddress, double dValue);
int PokeValuePortSTRING(int nPort, int nAddress, const char* sText);
int PokeValuePortDOUBLE(int nPort, int nAddress, double dValue);
int PokeValuePortINT64(int nPort, int nAddress, int64_t nValue);
int PokeWORD(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, uint16_t wValue);
int PokeDWORD(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, uint32_t dwValue);
int PokeFLOAT(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, float fValue);
int PokeSTRING(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, const char* sText);
int PokeDOUBLE(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, double dValue);
int PokeINT64(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, int64_t nValue);
int PokeFlagPort(int a, int b, int c, int8_t d);

uint16_t PeekValuePortWORD(int nPort, int nAddress);
uint32_t PeekValuePortDWORD(int nPort, int nAddress);
double PeekValuePortFLOAT(int nPort, int nAddress);
int PeekValuePortSTRING(int nPort, int nAddress, char* sOut);
double PeekValuePortDOUBLE(int nPort, int nAddress);
int64_t PeekValuePortINT64(int nPort, int nAddress);
uint16_t PeekValueWORD(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress);
uint32_t PeekValueDWORD(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress);
float PeekValueFLOAT(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress);
int PeekValueSTRING(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, char* sOut);
double PeekValueDOUBLE(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress);
int64_t PeekValueINT64(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress);

int AddWaitWriteDigitalOut(int a, int b, uint16_t c, const char* d, uint16_t e, uint16_t f);
int AddWaitWriteAnalogOut(int a, int b, uint16_t c, const char* d, uint16_t e, double f);
void MessageDisplay(const char* sText);

int SharedTagGetCurr(const char* sTag, char* sOut);
int Tag9GetCurr(const char* sTag, char* sOut);
int Tag9GetCurr(const char* sTag, std::string& sOut);
bool TagSetCurr(const char* sTag, double dValue);

// Method-typed stores: the scan method's cValueType chooses the buffer ----------

// The buffer of the method's value type (VX_BUFFER_*): cValueType taken as an
// unsigned byte, 0 .. 5 as numbered, any other WORD.
int MethodBuffer(const SCAN_METHOD_STRUCT* pMethod);

int PokeValue(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, uint16_t wAddress, const char* sText);
int PokeValue(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, uint16_t wAddress, double dValue);
int PokeValueInt64(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, uint16_t wAddress, int64_t nValue);

// Integer overloads widen to 64 bits (zero- or sign-extending) and use the integer rule.
template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
int PokeValue(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, uint16_t wAddress, T nValue) {
    return PokeValueInt64(pPort, pMethod, wAddress, static_cast<int64_t>(nValue));
}

// Safe conversions of a double to integers: truncation toward zero, NaN gives 0 and
// values beyond the range saturate (a plain cast would be undefined).
int64_t TruncToInt64(double dValue);
