// One request and its reply on a port's device: the frame sends the request
// and collects the reply byte by byte; a driver supplies only the rule that
// says when the bytes held form a complete frame, and runs its protocol's
// checks on the frame afterwards.
#pragma once

#include <cstdint>

#include "ReplyView.h"
#include "dll_lib.h"

// How a request goes out.
enum : unsigned {
    EXCHANGE_CLEAR = 1u,     // discard the device's pending input before sending
    EXCHANGE_READ_CYCLE = 2u  // the send phase of a read: bRecvMode becomes 1
};

// Sends nSendLen bytes of sendBuf and prepares the receive: nRecvLen = 0,
// nRecvNeed = nRecvNeed, the timer restarted (the port's own for the read
// cycle, else the frame's timer of the exchanges a write awaits), the end of
// the sent line shown on the traffic display.  Every exchange counts: one a
// write starts while a read waits for its reply takes that reply over
// (DRIVER_RECORD's takeover).  Returns PROTOCOL_CONTINUE.
int StartExchange(LOCAL_PORT_STRUCT* pPort, int nRecvNeed, unsigned flags);

// Sends nSendLen bytes of sendBuf after clearing the device's input, for a
// command that gets no answer; the receive state stays as it is.  It counts
// as an exchange.
void SendUnanswered(LOCAL_PORT_STRUCT* pPort);

// What a completeness rule makes of the bytes held after each received byte.
enum class RecvStep : uint8_t {
    More,     // go on reading
    Complete  // the bytes held form a frame, ready for the protocol's checks
};

// A protocol's completeness rule, run after every byte with the bytes held so
// far.  It may drop bytes that cannot start a frame (by lowering nRecvLen) and
// set nRecvNeed from a header; it checks nothing else.
using RecvRuleFn = RecvStep (*)(LOCAL_PORT_STRUCT* pPort, const ReplyView& held);

// Where the reply bytes go: the port's recvBuf, or a driver's own buffer.
struct RECV_AREA {
    uint8_t* pBuf;
    int nSize;
};
inline RECV_AREA PortRecvArea(LOCAL_PORT_STRUCT* pPort) { return RECV_AREA {pPort->recvBuf, RECV_BUF_SIZE}; }

// What the collector does when the device has no byte ready.
enum class RecvWait : uint8_t {
    Return,  // end the call with PROTOCOL_CONTINUE (read cycle: the host calls again)
    Poll     // keep asking until a byte comes or the time-out passes (blocking writes)
};

// Result of the collectors when the rule reported a complete frame.
constexpr int FRAME_COMPLETE = 0;

// Collects reply bytes one per device call into the area at nRecvLen until
// the rule reports a complete frame (FRAME_COMPLETE, after the end of the
// received line is shown), the timer reaches nLimit seconds (PROTOCOL_TIMEOUT),
// the area is full (PROTOCOL_RECV_OVERFLOW) or, with RecvWait::Return, no byte
// is ready (PROTOCOL_CONTINUE).  Nothing of the frame is checked here.
int CollectReply(LOCAL_PORT_STRUCT* pPort, RecvRuleFn rule, TimeOutClass& timer, int nLimit, RecvWait wait,
                 RECV_AREA area);
// The read cycle's receive phase: the port's timer against nMaxTimeOutRead.
inline int CollectReadReply(LOCAL_PORT_STRUCT* pPort, RecvRuleFn rule, RECV_AREA area) {
    return CollectReply(pPort, rule, *pPort->pTimeOut, pPort->nMaxTimeOutRead, RecvWait::Return, area);
}
inline int CollectReadReply(LOCAL_PORT_STRUCT* pPort, RecvRuleFn rule) {
    return CollectReadReply(pPort, rule, PortRecvArea(pPort));
}

// How a write awaits the answer to its request: the completeness rule, the
// limit in seconds (nMaxTimeOutWrite unless the protocol says otherwise) and
// where the bytes go.
struct REPLY_WAIT {
    RecvRuleFn rule;
    int nLimit;
    RECV_AREA area;
};
inline REPLY_WAIT WriteReplyWait(LOCAL_PORT_STRUCT* pPort, RecvRuleFn rule) {
    return REPLY_WAIT {rule, pPort->nMaxTimeOutWrite, PortRecvArea(pPort)};
}

// The blocking acknowledgement of a write: sends the request in sendBuf
// (StartExchange) and collects its answer inside the call, reading without
// pause: FRAME_COMPLETE, PROTOCOL_TIMEOUT or PROTOCOL_RECV_OVERFLOW.
int SendAndAwait(LOCAL_PORT_STRUCT* pPort, int nRecvNeed, unsigned flags, const REPLY_WAIT& wait);
// After a complete frame that is not the answer awaited: drops it and awaits
// the next, its time-out counted anew.  The results of SendAndAwait.
int AwaitNext(LOCAL_PORT_STRUCT* pPort, const REPLY_WAIT& wait);

// The rule of protocols whose reply length is known in advance: complete once
// nRecvNeed bytes are held.
RecvStep RecvFixedLength(LOCAL_PORT_STRUCT* pPort, const ReplyView& held);

// Receive by header, for protocols whose header announces the frame length:
// the one time the header's last byte arrives (exactly nHeaderLen bytes held)
// nRecvNeed becomes Length(header).  True once nRecvNeed bytes are held.
// Bytes dropped by a start-code hunt bring the held count below the header
// again, so the header of the next frame is read in its turn; nothing is kept
// between calls but nRecvNeed.
// Inline: it runs after every received byte.
using HeaderLengthFn = int (*)(const ReplyView& header);
inline bool HeldByHeader(LOCAL_PORT_STRUCT* pPort, const ReplyView& held, int nHeaderLen, HeaderLengthFn Length) {
    if (held.Size() == nHeaderLen) pPort->nRecvNeed = Length(held);
    return held.Size() >= pPort->nRecvNeed;
}
