// Bounds-checked view of the bytes of the reply being received.
#pragma once

#include <cstddef>
#include <cstdint>

struct LOCAL_PORT_STRUCT;

// Read-only view of the reply bytes that arrived; every access is checked
// against the view's size, so nothing past the received bytes is ever read.
class ReplyView {
public:
    ReplyView(const uint8_t* pBytes, int nSize) : pBytes_(pBytes), nSize_(nSize > 0 ? nSize : 0) {}

    int Size() const { return nSize_; }
    bool Has(int nPos, int nCount) const { return nPos >= 0 && nCount >= 0 && nPos <= nSize_ - nCount; }
    // Byte k, or 0 when k lies outside the view.
    uint8_t At(int k) const { return Has(k, 1) ? pBytes_[k] : 0; }
    // Big-endian 16- and 32-bit values from byte k, 0 when they lie outside the view.
    uint16_t BE16(int k) const { return Has(k, 2) ? static_cast<uint16_t>(pBytes_[k] << 8 | pBytes_[k + 1]) : 0; }
    uint32_t BE32(int k) const {
        return Has(k, 4) ? (uint32_t {pBytes_[k]} << 24 | uint32_t {pBytes_[k + 1]} << 16 |
                            uint32_t {pBytes_[k + 2]} << 8 | pBytes_[k + 3])
                         : 0;
    }
    const uint8_t* Bytes() const { return pBytes_; }
    // The first nCount bytes (fewer when the view is shorter).
    ReplyView Prefix(int nCount) const { return ReplyView(pBytes_, nCount < nSize_ ? nCount : nSize_); }
    // The bytes from nPos on (empty when nPos lies outside the view).
    ReplyView From(int nPos) const {
        return nPos >= 0 && nPos <= nSize_ ? ReplyView(pBytes_ + nPos, nSize_ - nPos) : ReplyView(pBytes_, 0);
    }
    // Copies nCount bytes from nPos as a terminated text into out (room >= nCount + 1).
    bool CopyText(int nPos, int nCount, char* out, size_t nRoom) const;

private:
    const uint8_t* pBytes_;
    int nSize_;
};

// The bytes of the current reply: the first nRecvLen bytes of recvBuf.
ReplyView ReceivedReply(const LOCAL_PORT_STRUCT* pPort);
// The first nRecvLen bytes of a driver's own receive buffer of nSize bytes.
ReplyView ReceivedReply(const LOCAL_PORT_STRUCT* pPort, const uint8_t* pBuf, int nSize);

// Decimal integer of a fixed-width text field of the view (0 when it holds
// none or lies outside the view).
long DecimalFieldValue(const ReplyView& view, int nPos, int nCount);
