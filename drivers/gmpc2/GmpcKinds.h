// The device kinds behind the GMPC-II master: a kind text and its record.
//
// A record (GMPC_MODULE, GmpcModule.h) holds everything the read cycle and the
// two write dispatchers need to know about a kind: its requests, its device
// error reports, its echo check, its reply layouts, its bit write, its word
// write and whether the word write takes the address in decimal reading.  A
// text matches a row without regard to case; a text that matches no row is
// the "GIPAM" kind for reads and the fallback for bit writes.
#pragma once

#include <cstdint>

#include "dll_lib.h"

// Writes the command byte at sendBuf[nStart] and its data after it (with any
// inner checksum); returns the index one past the last byte written, or a
// negative result code after refusing the method with a text.
using MakeSendDataFn = int (*)(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart);
// True when the complete reply echoes what the request asked (station,
// command, parameters); false means: discard the frame and keep listening.
using CheckEchoFn = bool (*)(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod);
// Bit and word writes: (port, station, address, value, kind text, write mode).
using WriteBitFn = int (*)(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                           const char* sKind, uint16_t wMode);
using WriteWordFn = int (*)(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue,
                            const char* sKind, uint16_t wMode);

struct GMPC_MODULE;

struct GMPC_KIND {
    const char* sKind;
    const GMPC_MODULE* pModule;
};

// The row of a kind text: the first row whose text equals it without regard
// to case, else the "GIPAM" row (which has neither a bit write of its own nor
// a word write, as an unlisted text has none).
const GMPC_KIND& FindGmpcKind(const char* sKind);

// The echo checks of the link.  E1: station and the command's low nibble.
// E2: data bytes 5 and 6 as sent.  Each fails into a resync.
bool EchoStationCommand(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod);
bool EchoParameters(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod);
// E2, then E1: the echo check of modules whose requests carry two parameter bytes.
bool EchoParametersStationCommand(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod);
