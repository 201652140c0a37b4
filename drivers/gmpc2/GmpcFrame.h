// The GMPC-II link frame, shared by requests and replies:
//
//   FFh 00h, station, L, command, data (L - 1 bytes), SUM8 of station .. last data byte
//
// so a frame is L + 5 bytes.  Multi-byte values are big-endian.  This file
// holds the frame builder, the receive rules (start-code hunting and the
// header length), the reply validation with texts, the device error report of
// the GIPAM-2000 and the value helpers every decoder uses.
#pragma once

#include <cstdint>

#include "Exchange.h"
#include "ReplyView.h"
#include "dll_lib.h"

constexpr uint8_t GMPC_START1 = 0xFF;
constexpr uint8_t GMPC_START2 = 0x00;
constexpr int GMPC_HEADER_LEN = 4;    // start codes, station, length
constexpr int GMPC_FRAME_EXTRA = 5;   // frame length = L + 5
constexpr int GMPC_MOST_FRAME = 255 + GMPC_FRAME_EXTRA;  // L is one byte
constexpr int GMPC_COMMAND_POS = 4;
constexpr uint8_t GMPC_ACK = 0xA0;    // command byte of a positive acknowledgement
constexpr int GMPC_REPORT_LEN = 21;   // length of a device error report

// Writes FFh 00h and the station's low byte into bytes 0 to 2.
void BeginGmpcFrame(uint8_t* pFrame, int nStation);
// Closes a frame whose command and data fill bytes 4 .. nEnd - 1: byte 3 gets
// L = nEnd - 4, byte nEnd the SUM8 of bytes 2 .. nEnd - 1.  Returns the frame
// length nEnd + 1.
int FinishGmpcFrame(uint8_t* pFrame, int nEnd);
// SUM8 of bytes nFirst .. nLast of the frame (the inner checksum of a command).
uint8_t InnerChecksum(const uint8_t* pFrame, int nFirst, int nLast);

// Start-code hunting after each received byte: with one byte held it stays
// only if it is FFh; with two, FFh 00h stay, FFh FFh keeps the second FFh as
// the first start code, anything else is dropped.  The bytes kept.
ReplyView checkStartCode(LOCAL_PORT_STRUCT* pPort, const ReplyView& held);

// Receive rules.  Header: the hunting above, then nRecvNeed = byte 3 + 5 once
// exactly four bytes are held (the hunt leaves them starting FFh 00h);
// complete at nRecvNeed bytes.
// Fixed: the hunting, complete at nRecvNeed bytes (no header evaluation).
RecvStep RecvGmpcHeader(LOCAL_PORT_STRUCT* pPort, const ReplyView& held);
RecvStep RecvGmpcFixed(LOCAL_PORT_STRUCT* pPort, const ReplyView& held);

// The last byte of a complete frame of nNeed bytes equals the SUM8 of bytes 2 .. nNeed - 2.
bool GmpcChecksumOk(const ReplyView& reply, int nNeed);

// Validates a complete reply (start codes, station, command nibble when
// bCommandCheck, checksum); 1, or 2007 with the text of the first fault.
int readCodeCheck(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, int bCommandCheck);

// A device error report: exactly 21 bytes whose bytes 4 onward are nPairs
// pairs AAh 55h.  The GIPAM-2000 marks it with one pair, the device modules
// with six.  Its error ID is byte 16, its code bytes 17 (high) and 18.
bool IsErrorReport(const ReplyView& reply, int nPairs);

// Four bytes, the first most significant, as an IEEE-754 single.
float BufToFloatData(const uint8_t* pBytes);
// bcd(a) + bcd(b) * 0.01: 12h, 34h give 12.34.
double TwoByteToXX_XX(uint8_t a, uint8_t b);
// Packed decimal digits of a byte: (x >> 4) * 10 + (x & 0Fh).
inline int Bcd(uint8_t x) { return (x >> 4) * 10 + (x & 0x0F); }

// Stores one value at the same address of the WORD, DWORD and FLOAT buffers:
// the low 16 and 32 bits (a float truncated toward zero first) and the value as a float.
void PokeValueAll(LOCAL_PORT_STRUCT* pPort, int nAddress, float fValue);
void PokeValueAll(LOCAL_PORT_STRUCT* pPort, int nAddress, unsigned short wValue);
void PokeValueAll(LOCAL_PORT_STRUCT* pPort, int nAddress, unsigned int dwValue);
