# vxhost's folders include one way, and a face reaches the run only through
# the face interface: this check reads every #include "..." of host/ and
# refuses one that reaches a folder the including folder may not use.
#
#   face/                      nothing but itself: the face interface
#   http/                      nothing but itself
#   mqtt-link/                 face/: the broker connection of the MQTT faces
#   core/                      face/, include/
#   port/line/                 core/, face/, include/
#   port/                      port/line/, core/, face/, include/
#   output/                    port/, port/line/, core/, face/, include/
#   cli/                       output/, port/, port/line/, core/, face/, include/
#   a face: every other folder face/, and http/ for a face that serves HTTP,
#           mqtt-link/ for one that speaks MQTT
#
# An include is looked for beside the including file first, then in every
# folder; one found nowhere (a system or a generated header) is not checked.
# vx_host_layer_faults(<host dir> <include dir> <http faces> <mqtt faces> <out var>) sets
# <out var> to one line per fault, "core/a.cpp includes port/b.h".

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.24)
endif()

function(vx_host_layer_faults host_dir include_dir http_faces mqtt_faces out_var)
  set(layers face http mqtt-link core port/line port output cli)
  set(may_face "")
  set(may_http "")
  set(may_mqtt-link face)
  set(may_core face include)
  set(may_port/line core face include)
  set(may_port port/line core face include)
  set(may_output port port/line core face include)
  set(may_cli output port port/line core face include)
  file(GLOB entries RELATIVE ${host_dir} ${host_dir}/*)
  set(faces "")
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${host_dir}/${entry} AND NOT entry IN_LIST layers)
      list(APPEND faces ${entry})
      set(may_${entry} face)
      if(entry IN_LIST http_faces)
        list(APPEND may_${entry} http)
      endif()
      if(entry IN_LIST mqtt_faces)
        list(APPEND may_${entry} mqtt-link)
      endif()
    endif()
  endforeach()
  set(folders ${layers} ${faces})
  # The deepest folder first, so that port/line/x.h is port/line's.
  list(SORT folders ORDER DESCENDING)

  set(faults "")
  file(GLOB_RECURSE files RELATIVE ${host_dir} ${host_dir}/*.h ${host_dir}/*.cpp ${host_dir}/*.in)
  foreach(file IN LISTS files)
    get_filename_component(dir ${file} DIRECTORY)
    set(owner "")
    foreach(folder IN LISTS folders)
      if(dir STREQUAL folder OR dir MATCHES "^${folder}/")
        set(owner ${folder})
        break()
      endif()
    endforeach()
    if(owner STREQUAL "")
      continue()  # host/ itself
    endif()
    file(STRINGS ${host_dir}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" name "${line}")
      # Where the name leads: beside the file, else any folder that holds it.
      set(found "")
      get_filename_component(shown ${name} NAME)
      get_filename_component(beside ${host_dir}/${dir}/${name} ABSOLUTE)
      if(EXISTS ${beside} AND NOT IS_DIRECTORY ${beside})
        file(RELATIVE_PATH rel ${host_dir} ${beside})
        if(rel MATCHES "^\\.\\./")
          file(RELATIVE_PATH to_include ${include_dir} ${beside})
          if(NOT to_include MATCHES "^\\.\\./")
            set(found include)
          endif()
        else()
          get_filename_component(rel_dir ${rel} DIRECTORY)
          foreach(folder IN LISTS folders)
            if(rel_dir STREQUAL folder OR rel_dir MATCHES "^${folder}/")
              set(found ${folder})
              break()
            endif()
          endforeach()
        endif()
      else()
        foreach(folder IN LISTS folders)
          if(EXISTS ${host_dir}/${folder}/${name})
            list(APPEND found ${folder})
          endif()
        endforeach()
        if(EXISTS ${include_dir}/${name})
          list(APPEND found include)
        endif()
      endif()
      if(found STREQUAL "")
        continue()
      endif()
      set(allowed FALSE)
      foreach(target IN LISTS found)
        if(target STREQUAL owner OR target IN_LIST may_${owner})
          set(allowed TRUE)
        endif()
      endforeach()
      if(NOT allowed)
        list(GET found 0 target)
        list(APPEND faults "${file} includes ${target}/${shown}")
      endif()
    endforeach()
  endforeach()
  set(${out_var} "${faults}" PARENT_SCOPE)
endfunction()

# As a script: cmake -DHOST_DIR=<host/> -DINCLUDE_DIR=<include/> -DHTTP_FACES=a,b -DMQTT_FACES=c,d -P HostLayers.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  string(REPLACE "," ";" http_faces "${HTTP_FACES}")
  string(REPLACE "," ";" mqtt_faces "${MQTT_FACES}")
  vx_host_layer_faults(${HOST_DIR} ${INCLUDE_DIR} "${http_faces}" "${mqtt_faces}" faults)
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "host/ includes across its layers:\n  ${text}")
  endif()
  message(STATUS "host/ includes one way")
endif()
