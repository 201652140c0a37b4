// The exports of a plug-in linked into the test program (the driver's
// <name>_objects library), found by name the way dlsym finds them in a loaded
// plug-in.  Include it in one test file of the program and hand LinkedSymbol
// to PluginHost.
#pragma once

#include <cstring>

#include "vx_protocol.h"

namespace vxtest {

// Every export of the interface's lists; null for a name that is none.
inline void* LinkedSymbol(const char* name) {
#define VXTEST_LINKED_ROW(fn) \
    if (std::strcmp(name, #fn) == 0) return reinterpret_cast<void*>(&fn);
#define VXTEST_LINKED_REGISTRATION(callback, type) VXTEST_LINKED_ROW(ProtocolSetProc##callback)
    VX_EXPORT_LIST(VXTEST_LINKED_ROW, VXTEST_LINKED_REGISTRATION)
    VX_OPTIONAL_EXPORT_LIST(VXTEST_LINKED_ROW)
#undef VXTEST_LINKED_REGISTRATION
#undef VXTEST_LINKED_ROW
    return nullptr;
}

}  // namespace vxtest
