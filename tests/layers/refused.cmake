# The layer check (cmake/HostLayers.cmake) against a tree of its own
# (fixture/) that breaks each rule once: it must refuse the tree, naming
# every include across the layers and no other.
execute_process(COMMAND ${CMAKE_COMMAND} -DHOST_DIR=${CMAKE_CURRENT_LIST_DIR}/fixture/host
                        -DINCLUDE_DIR=${CMAKE_CURRENT_LIST_DIR}/fixture/include -DHTTP_FACES=web -DMQTT_FACES=mqtt -P ${CHECK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the check let the tree pass:\n${out}${err}")
endif()
set(expected
  "core/c.cpp includes port/p.h"
  "face/f.h includes core/c.h"
  "mqtt/m.cpp includes http/h.h"
  "mqtt/m.cpp includes web/w.h"
  "mqtt-link/k.h includes core/c.h"
  "output/o.h includes cli/x.h"
  "port/line/l.h includes port/p.h"
  "port/p.h includes output/o.h"
  "web/w.cpp includes core/c.h"
  "web/w.cpp includes mqtt-link/k.h")
foreach(fault IN LISTS expected)
  string(FIND "${err}" "  ${fault}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not name '${fault}':\n${err}")
  endif()
endforeach()
string(REGEX MATCHALL "includes [a-z/-]+\\.h" named "${err}")
list(LENGTH named count)
list(LENGTH expected want)
if(NOT count EQUAL want)
  message(FATAL_ERROR "the check named ${count} includes, not ${want}:\n${err}")
endif()
