// Writing whole lines to a descriptor, so that what a reader finds there is
// whole lines only: a record is written whole or not at all.
#pragma once

#include <string_view>

namespace vxhost {

// Writes `text`, whole lines, to `fd` (in one write() where the descriptor
// takes it all).  0 when all of it went; else the errno of the failure (EIO
// when the descriptor took nothing without saying why).  When the failure
// cut a line and the descriptor is a regular file, the part of the line
// written is taken back (the file cut to the end of the last whole line): a
// full disk leaves no part of a record.
int writeWholeLines(int fd, std::string_view text);

}  // namespace vxhost
