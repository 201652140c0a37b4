// The meter's line frames.
//
// Request: "#", in station mode the station's low byte as "%02X", the command
// letters, "?" for a query or the value text of a setting, CR.
// Reply: ">", in station mode the station as two hex digits, the reply text, CR.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Exchange.h"
#include "ReplyView.h"
#include "dll_lib.h"

// Bytes held before a reply can be complete: ">", station, at least one text
// character and CR in station mode.  A CR among the first four bytes does not
// end a reply.
constexpr int MAG_RECV_NEED = 5;

// One form of the line: with or without a station in every frame.
struct MAG910_FORM {
    // The station part of a request into out; returns its length.
    int (*PutStation)(char* out, size_t nRoom, int nStation);
    // The station check of a complete reply: 1, or 2007 with the station text.
    int (*CheckStation)(LOCAL_PORT_STRUCT* pPort, uint8_t cStation);
    int nDataStart;  // reply byte where the reply text begins
};

extern const MAG910_FORM kStationForm;
extern const MAG910_FORM kNoStationForm;

// Builds "#", station, letters, value text, CR in sendBuf and sets nSendLen;
// false (nothing built) when the request would not fit the send buffer.
bool BuildRequest(LOCAL_PORT_STRUCT* pPort, int nStation, const char* sLetters, const char* sValue);

// Longest value text a request can carry.
constexpr int MAG_VALUE_ROOM = SEND_BUF_SIZE - 9;  // "#", station, five letters, CR

// Completeness rule: a first byte other than ">" is dropped; the reply is
// complete once nRecvNeed bytes are held and the last one is CR.
RecvStep RecvMagReply(LOCAL_PORT_STRUCT* pPort, const ReplyView& held);

// Checks a complete reply in recvBuf against the station byte asked for:
// 1, or 2007 with the station text.  The reply text is not examined.
int checkErrorMessage(LOCAL_PORT_STRUCT* pPort, uint8_t cStation);
