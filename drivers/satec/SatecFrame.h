// Both frame forms of the RPT091 and the byte-wise receive step they share.
//
// ASCII frame (n bytes): "!", n - 4 as three decimal digits, the station modulo
// 100 as two decimal digits, the command character, data, a checksum character,
// CR, LF.  Modbus RTU frame: slave, function, data, CRC-16 low byte first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dll_lib.h"

struct SATEC_PRIVATE_STRUCT;

// Read-only view of the reply bytes that arrived; every access is checked
// against the view's size, so nothing past the received bytes is ever read.
class ReplyView {
public:
    ReplyView(const uint8_t* pBytes, int nSize) : pBytes_(pBytes), nSize_(nSize > 0 ? nSize : 0) {}

    int Size() const { return nSize_; }
    bool Has(int nPos, int nCount) const { return nPos >= 0 && nCount >= 0 && nPos <= nSize_ - nCount; }
    // Byte k, or 0 when k lies outside the view.
    uint8_t At(int k) const { return Has(k, 1) ? pBytes_[k] : 0; }
    const uint8_t* Bytes() const { return pBytes_; }
    // The first nCount bytes (fewer when the view is shorter).
    ReplyView Prefix(int nCount) const { return ReplyView(pBytes_, nCount < nSize_ ? nCount : nSize_); }
    // Copies nCount bytes from nPos as a terminated text into out (room >= nCount + 1).
    bool CopyText(int nPos, int nCount, char* out, size_t nRoom) const;

private:
    const uint8_t* pBytes_;
    int nSize_;
};

// The bytes of the current reply: the first nRecvLen bytes of recvBuf.
ReplyView ReceivedReply(const LOCAL_PORT_STRUCT* pPort);

// Station number as it goes into an ASCII frame: modulo 100, never negative.
int AsciiStation(int nStation);
// Checksum character over nCount bytes: (sum of (byte - 34), 16 bits) mod 92 + 34.
uint8_t AsciiChecksumChar(const uint8_t* pBytes, int nCount);
// Builds "!", count, station, command, data, checksum, CR, LF into out; returns
// the frame length, or 0 when it does not fit the room.
int BuildAsciiFrame(uint8_t* out, int nRoom, int nStation, uint8_t cCommand, const char* sData);
// Builds the 8-byte request slave, function, two 16-bit words (high byte first), CRC.
int BuildModbusFrame(uint8_t* out, uint8_t cSlave, uint8_t cFunction, uint16_t wFirst, uint16_t wSecond);

// Decimal number of a fixed-width text field of the view (0 when it holds none
// or lies outside the view).
long DecimalFieldValue(const ReplyView& view, int nPos, int nCount);

// Prepares the port for a reply of nRecvNeed bytes (the ASCII form takes the
// rest of the length from the header).
void StartReceive(LOCAL_PORT_STRUCT* pPort, SATEC_PRIVATE_STRUCT* pPriv, int nRecvNeed);

// Marker of ReceiveReply: the reply is complete and waits for its checks.
constexpr int SATEC_REPLY_COMPLETE = 0;

// Collects reply bytes one at a time until the reply is complete
// (SATEC_REPLY_COMPLETE), the timer reaches nLimit seconds (PROTOCOL_TIMEOUT),
// the receive buffer overflows (PROTOCOL_RECV_OVERFLOW) or a Modbus exception
// reply arrives (PROTOCOL_ERROR with its text).  When no byte is ready it
// returns PROTOCOL_CONTINUE, or keeps polling when bKeepPolling is set.
int ReceiveReply(LOCAL_PORT_STRUCT* pPort, SATEC_PRIVATE_STRUCT* pPriv, TimeOutClass& timer, int nLimit,
                 bool bKeepPolling);
