// The JSON-lines poll record, written field by field into one string: a
// record is made for every poll, and a document of nodes for it cost more
// than the poll itself.  The forms are those of format.h.
#pragma once

#include <cstddef>
#include <string>

#include "report.h"

namespace vxhost {

// One JSON object (one line, no newline) for a completed poll, added to out.
void appendPollJson(std::string& out, const PollReport& poll);

// Room that writeIsoTime needs at its writing position.
inline constexpr std::size_t kIsoTimeRoom = 48 + 4 + 16;
// Writes the ISO 8601 time with milliseconds and offset at p (room for
// kIsoTimeRoom characters); returns the end.
char* writeIsoTime(char* p, Clock::time_point t);

}  // namespace vxhost
