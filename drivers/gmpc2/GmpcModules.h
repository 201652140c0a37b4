// The entry points of the device modules behind the GMPC-II master, each
// module in a file of its own and one row of the kind table: request
// builder, device error check, reply layouts, control write and, for the DPR
// and the WDC 3000, the setting pages of their word writes.
#pragma once

#include <cstdint>

#include "GmpcDecode.h"
#include "dll_lib.h"

// GIMAC-IV, kind "GIMAC4".
int makeGimac4SendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart);
int checkGimac4ErrorCode(LOCAL_PORT_STRUCT* pPort);
extern const GMPC_LAYOUT_TABLE kGimac4Layouts;
int ProtocolWriteGimac4(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                        const char* sKind, uint16_t wMode);

// GIMAC-II Plus, kind "GIMAC2P".
int makeGimac2PlusSendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart);
int checkGimac2PlusErrorCode(LOCAL_PORT_STRUCT* pPort);
extern const GMPC_LAYOUT_TABLE kGimac2PlusLayouts;
int ProtocolWriteGimac2Plus(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                            const char* sKind, uint16_t wMode);

// DPR, kind "DPR": no control write of its own; setting panels 0 to 5 and the fixed panel 255.
int makeDPR1SendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart);
int checkDPR1ErrorCode(LOCAL_PORT_STRUCT* pPort);
// Station, then the extra check of reads above 8: the low 7 bits of byte 5 as sent.
bool EchoDPR1(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod);
extern const GMPC_LAYOUT_TABLE kDPR1Layouts;
int ReadDPRSettingData(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, int nPanel);
int ProtocolWriteWordDPR(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue,
                         const char* sKind, uint16_t wPanel);

// GIPAM-115FI, kind "PAM115FI".
int makePam115FISendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart);
int checkGipam115FIErrorCode(LOCAL_PORT_STRUCT* pPort);
extern const GMPC_LAYOUT_TABLE kPam115FILayouts;
int ProtocolWritePam115FI(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                          const char* sKind, uint16_t wMode);

// GIPAM-115N, kind "PAM115N".
int makePam115NSendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart);
int checkGipam115NErrorCode(LOCAL_PORT_STRUCT* pPort);
extern const GMPC_LAYOUT_TABLE kPam115NLayouts;
int ProtocolWritePam115N(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                         const char* sKind, uint16_t wMode);
// The dispatch row's form: addresses 0 and 1 are the breaker (open flag = address).
int WriteBitPam115N(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue, const char* sKind,
                    uint16_t wMode);

// GIPAM-2200, kinds "PAM2200F" and "PAM2200T", sharing one error check.
int checkGipam2200ErrorCode(LOCAL_PORT_STRUCT* pPort);
int makePam2200FSendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart);
extern const GMPC_LAYOUT_TABLE kPam2200FLayouts;
int ProtocolWritePam2200F(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                          const char* sKind, uint16_t wMode);
int makePam2200TSendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart);
extern const GMPC_LAYOUT_TABLE kPam2200TLayouts;
int ProtocolWritePam2200T(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                          const char* sKind, uint16_t wMode);

// WDC 3000, kind "WDC3000": no error report on reads; setting panels 0 to 9,
// 16 to 18 and the report read of panel 255.
int makeWdc3000SendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart);
// Station and command nibble, and byte 5 as sent for the reads 13 and 14.
bool EchoWdc3000(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod);
extern const GMPC_LAYOUT_TABLE kWdc3000Layouts;
int ProtocolWriteWdc3000(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                         const char* sKind, uint16_t wMode);
int ReadWdc3000SettingData(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, int nPanel);
int ProtocolWriteWordWdc3000(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue,
                             const char* sKind, uint16_t wPanel);
int saveReadReportData(LOCAL_PORT_STRUCT* pPort, int nAddress);
