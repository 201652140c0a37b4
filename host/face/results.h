// How a poll or a write ended and how a port's line stands, in the words
// every face shows: the plug-ins' result codes with their meanings, and the
// line's states.
#pragma once

#include <array>
#include <string_view>

namespace vxhost {

// The result codes of the plug-in interface (a read or a write).
inline constexpr int kResultDone = 1;         // finished; a read has stored its values
inline constexpr int kResultContinue = 2;     // in progress
inline constexpr int kResultBadReply = 1000;  // a reply arrived but is unusable
inline constexpr int kResultTimeout = 1001;   // no complete reply within the time-out
inline constexpr int kResultOverflow = 2003;  // the reply grew past the receive buffer
inline constexpr int kResultError = 2006;     // failed, with an error text
inline constexpr int kResultError2 = 2007;    // failed, with an error text

struct ResultRow {
    int code;
    std::string_view meaning;
    bool errorText;  // the plug-in says why (its error text)
};
inline constexpr std::array kResults {
    ResultRow {kResultDone, "ok", false},
    ResultRow {kResultContinue, "in progress", false},
    ResultRow {kResultBadReply, "unusable reply", false},
    ResultRow {kResultTimeout, "time-out", false},
    ResultRow {kResultOverflow, "receive overflow", false},
    ResultRow {kResultError, "failed", true},
    ResultRow {kResultError2, "failed", true},
};

constexpr const ResultRow* findResult(int code) {
    for (const ResultRow& r : kResults)
        if (r.code == code) return &r;
    return nullptr;
}
// The meaning of a result code ("ok", "time-out", ... "failed").
constexpr std::string_view resultMeaning(int result) {
    const ResultRow* r = findResult(result);
    return r ? r->meaning : "unknown result";
}
// True for the codes that come with an error text (2006, 2007).
constexpr bool resultHasErrorText(int result) {
    const ResultRow* r = findResult(result);
    return r && r->errorText;
}

// What a port's line is doing: open; closed and tried again (lost, or not
// there yet); or the device is there but is not a terminal.
enum class LineState { Open, Lost, NotATerminal };
constexpr std::string_view lineStateName(LineState state) {
    switch (state) {
        case LineState::Open: return "open";
        case LineState::Lost: return "lost";
        case LineState::NotATerminal: return "not a terminal";
    }
    return "lost";
}

}  // namespace vxhost
