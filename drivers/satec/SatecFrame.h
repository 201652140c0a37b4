// Both frame forms of the RPT091 and the byte-wise receive step they share.
//
// ASCII frame (n bytes): "!", n - 4 as three decimal digits, the station modulo
// 100 as two decimal digits, the command character, data, a checksum character,
// CR, LF.  Modbus RTU frame: slave, function, data, CRC-16 low byte first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dll_lib.h"

#include "Exchange.h"
#include "ReplyView.h"

struct SATEC_PRIVATE_STRUCT;

// Station number as it goes into an ASCII frame: modulo 100, never negative.
int AsciiStation(int nStation);
// Checksum character over nCount bytes: (sum of (byte - 34), 16 bits) mod 92 + 34.
uint8_t AsciiChecksumChar(const uint8_t* pBytes, int nCount);
// Builds "!", count, station, command, data, checksum, CR, LF into out; returns
// the frame length, or 0 when it does not fit the room.
int BuildAsciiFrame(uint8_t* out, int nRoom, int nStation, uint8_t cCommand, const char* sData);
// Builds the 8-byte request slave, function, two 16-bit words (high byte first), CRC.
int BuildModbusFrame(uint8_t* out, uint8_t cSlave, uint8_t cFunction, uint16_t wFirst, uint16_t wSecond);

// Completeness rules of the two forms.  Modbus: nRecvNeed bytes, or five
// bytes whose function byte has the exception bit set.  ASCII: the first five
// bytes, then the rest of the length that the header's count gives.
RecvStep RecvModbusReply(LOCAL_PORT_STRUCT* pPort, const ReplyView& held);
RecvStep RecvAsciiReply(LOCAL_PORT_STRUCT* pPort, const ReplyView& held);
