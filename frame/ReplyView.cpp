#include "ReplyView.h"

#include <cstdlib>
#include <cstring>

#include "dll_lib.h"

bool ReplyView::CopyText(int nPos, int nCount, char* out, size_t nRoom) const {
    if (out == nullptr || nRoom == 0) return false;
    out[0] = '\0';
    if (!Has(nPos, nCount) || static_cast<size_t>(nCount) + 1 > nRoom) return false;
    memcpy(out, pBytes_ + nPos, static_cast<size_t>(nCount));
    out[nCount] = '\0';
    return true;
}

ReplyView ReceivedReply(const LOCAL_PORT_STRUCT* pPort, const uint8_t* pBuf, int nSize) {
    int n = pPort->nRecvLen < nSize ? pPort->nRecvLen : nSize;
    return ReplyView(pBuf, n);
}

ReplyView ReceivedReply(const LOCAL_PORT_STRUCT* pPort) { return ReceivedReply(pPort, pPort->recvBuf, RECV_BUF_SIZE); }

long DecimalFieldValue(const ReplyView& view, int nPos, int nCount) {
    char sField[24];
    if (!view.CopyText(nPos, nCount, sField, sizeof sField)) return 0;
    return strtol(sField, nullptr, 10);
}
