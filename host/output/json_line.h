// The JSON-lines poll record, written field by field into one string: a
// record is made for every poll, and a document of nodes for it cost more
// than the poll itself.  The forms are those of format.h.
#pragma once

#include <cstddef>
#include <string>

#include "reports.h"
#include "text_forms.h"

namespace vxhost {

// One JSON object (one line, no newline) for a completed poll, added to out.
void appendPollJson(std::string& out, const PollReport& poll);

}  // namespace vxhost
