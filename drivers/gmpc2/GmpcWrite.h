// Bit writes, word writes and setting pages of the GMPC-II driver, and the
// standard write exchange the device modules use.  Every write runs to its
// end inside the call, awaiting each answer against nMaxTimeOutWrite (the IMC2
// page read: nMaxTimeOutRead).
#pragma once

#include <cstdint>

#include "dll_lib.h"

// Breaker select (2Eh) then execute (2Dh); bOpen chooses the open or close codes.
int ProtocolWriteBitSoeGipamCB(LOCAL_PORT_STRUCT* pPort, int nStation, int bOpen);
// GIPAM-2 control output: command 20h with the address byte, acknowledged.
int ProtocolWriteBitGimac2(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress);
int ProtocolWriteBituRtu2(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                          const char* sKind, uint16_t wMode);
int ProtocolWriteGiMac3(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                        const char* sKind, uint16_t wMode);
int ProtocolWriteImc2(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                      const char* sKind, uint16_t wMode);
int ProtocolWritePam2000(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                         const char* sKind, uint16_t wMode);
// The bit write of "uRTU", "GIPAM" and every kind without one of its own:
// command 20h, sent without waiting for an answer.
int ProtocolWriteBitElse(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                         const char* sKind, uint16_t wMode);
// The dispatch rows' forms of the breaker write: "CB" (open when the value is
// 0), "CBON", "CBOFF", and "GIPAM2" (addresses 0 and 1 are the breaker, the
// others control outputs).
int WriteBitCB(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue, const char* sKind,
               uint16_t wMode);
int WriteBitCBOn(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue, const char* sKind,
                 uint16_t wMode);
int WriteBitCBOff(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue, const char* sKind,
                  uint16_t wMode);
int WriteBitGipam2(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue, const char* sKind,
                   uint16_t wMode);

// The standard write's request in sendBuf: FFh 00h, station, 04h, command,
// d1, d2, inner checksum, frame checksum.
void makeWriteCommand(LOCAL_PORT_STRUCT* pPort, int nStation, uint8_t cCommand, uint8_t d1, uint8_t d2);
// One standard write and its acknowledgement (the device cleared first, the
// answer awaited by the header length): the kind's device error check,
// then the reply command against cExpected (1000), then readCodeCheck without
// the command check.  1, 1000, 1001, 2003, 2006 or 2007.
int sendWriteCommandAndReadAck(LOCAL_PORT_STRUCT* pPort, int nStation, uint8_t cCommand, uint8_t d1, uint8_t d2,
                               uint8_t cExpected, const char* sKind);
// The text of a negative acknowledgement's error number (reply byte 5); 2007.
int writeErrorMessage(LOCAL_PORT_STRUCT* pPort);

// Word writes.  The address of "IMC2", "WDC3000" and "DPR" arrives taken in
// decimal reading (the record's WriteAddress): printed "%04X" and read back as
// a decimal number (0010h is 10).
// The dispatch of a word write by its kind text.
int GmpcWriteWord(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char* sKind,
                  uint16_t wMode);
int ReadGiMac3SettingData(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, int nPage);
int ProtocolWriteWordGiMac3(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue,
                            const char* sKind, uint16_t wMode);
int ReadImc2SettingData(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, int nPage);
int ProtocolWriteWordImc2(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                          const char* sKind, uint16_t wPage);
// The dispatch row's form: the value truncated toward zero, modulo 65536.
int WriteWordImc2(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char* sKind,
                  uint16_t wMode);

