# vx_add_plugin(<name> SOURCES ...)
#
# Builds a loadable driver plug-in named exactly <name>.so (no "lib" prefix)
# from the given driver sources and the static frame library.  Only the
# Protocol* exports are visible; every other symbol, the frame's callback
# pointers included, is bound inside the plug-in, so several plug-ins loaded
# into one process (RTLD_GLOBAL or not) keep their own state.
function(vx_add_plugin name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEFINITIONS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins)
  target_compile_definitions(${name} PRIVATE VX_BUILDING_PLUGIN ${ARG_DEFINITIONS})
  target_link_libraries(${name} PRIVATE vxframe)
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/plugin.map
    -Wl,-Bsymbolic -Wl,--no-undefined)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/plugin.map)
endfunction()
