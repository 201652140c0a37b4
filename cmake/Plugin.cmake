# vx_add_plugin(<name> SOURCES ... [DEFINITIONS ...] [NO_INSTALL])
#
# Builds a loadable driver plug-in named exactly <name>.so (no "lib" prefix)
# from the given driver sources and the static frame library.  Only the
# Protocol* exports are visible; every other symbol, the frame's callback
# pointers included, is bound inside the plug-in, so several plug-ins loaded
# into one process (RTLD_GLOBAL or not) keep their own state.
#
# The driver's objects are the object library <name>_objects, which carries the
# frame with it: a test program that links <name>_objects directly holds the
# plug-in's code without the export map, and so reaches what the map hides, the
# clock behind the driver's timers above all.
#
# Every plug-in is installed into the plug-in folder of the installed tree
# (cmake/Layout.cmake), and so lands in the package, unless NO_INSTALL is given
# (the test drivers).
include(${CMAKE_CURRENT_LIST_DIR}/Layout.cmake)

function(vx_add_plugin name)
  cmake_parse_arguments(ARG "NO_INSTALL" "" "SOURCES;DEFINITIONS" ${ARGN})
  add_library(${name}_objects OBJECT ${ARG_SOURCES})
  set_target_properties(${name}_objects PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${name}_objects PRIVATE VX_BUILDING_PLUGIN ${ARG_DEFINITIONS})
  target_link_libraries(${name}_objects PUBLIC vxframe)
  add_library(${name} MODULE $<TARGET_OBJECTS:${name}_objects>)
  # The fuzz configuration links the objects into its targets only: the plug-in
  # itself is not built there.
  if(VX_FUZZ)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins)
  target_link_libraries(${name} PRIVATE vxframe)
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/plugin.map
    -Wl,-Bsymbolic -Wl,--no-undefined)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/plugin.map)

  if(NOT ARG_NO_INSTALL)
    install(TARGETS ${name} LIBRARY DESTINATION ${VX_INSTALL_PLUGIN_DIR})
  endif()
endfunction()
