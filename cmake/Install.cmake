# cmake --install: the programs, the public header, the example
# configurations, the plug-in pages and the manual pages, laid out as
# cmake/Layout.cmake says.  The plug-ins install themselves (cmake/Plugin.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/Layout.cmake)

# vxhost looks for the plug-ins, its modules and the example files in the same folders.
target_compile_definitions(vxhost_core PRIVATE
  VX_INSTALL_PLUGIN_DIR="${VX_INSTALL_PLUGIN_DIR}"
  VX_INSTALL_MODULE_DIR="${VX_INSTALL_MODULE_DIR}"
  VX_INSTALL_EXAMPLES_DIR="${VX_INSTALL_EXAMPLES_DIR}")

install(TARGETS vxhost vxsim RUNTIME DESTINATION ${VX_INSTALL_BIN_DIR})
# Every face the host declares for the installed tree (vxhost_face ... INSTALL).
get_property(vx_installed_faces GLOBAL PROPERTY VXHOST_INSTALLED_FACES)
install(TARGETS ${vx_installed_faces} LIBRARY DESTINATION ${VX_INSTALL_MODULE_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vx_protocol.h DESTINATION ${VX_INSTALL_INCLUDE_DIR})
# Every example file and every page is taken at install time: none is listed.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${VX_INSTALL_EXAMPLES_DIR}
  FILES_MATCHING PATTERN "*.conf" PATTERN "*.csv"
  # The test device's demo needs the test plug-in, which is not installed.
  PATTERN "test-demo.conf" EXCLUDE)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${VX_INSTALL_DOCS_DIR} FILES_MATCHING PATTERN "*.md")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${VX_INSTALL_DATA_DIR})
# The simulators' guide, where the README's and the pages' links to
# sim/README.md find it.
install(FILES ${PROJECT_SOURCE_DIR}/sim/README.md DESTINATION ${VX_INSTALL_DATA_DIR}/sim)

# The service: the systemd unit template vxhost@.service, and the commented
# example configuration in the folder its instances are read from.  The folder
# is /etc/vantorix for the prefix /usr (the package) and <prefix>/etc/vantorix
# for any other, so that an install into a tree of its own stays inside it.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vxhost@.service DESTINATION ${VX_INSTALL_SYSTEMD_DIR})
install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"^(.*)/usr/?$\")
    set(vx_etc \"\${CMAKE_MATCH_1}/etc\")
  else()
    set(vx_etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
  endif()
  file(INSTALL \"${PROJECT_SOURCE_DIR}/packaging/example.conf\" DESTINATION \"\${vx_etc}/${VX_INSTALL_CONF_DIR}\")
")

# Manual pages, made at build time from the programs' own help texts
# (cmake/ManPage.cmake) and the sections the help has no room for.
find_program(VX_GZIP gzip)
set(vx_man_pages "")
foreach(program vxhost vxsim)
  get_target_property(program_dir ${program} SOURCE_DIR)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  set(sections ${program_dir}/${program}.man)
  set(made ${page})
  if(VX_GZIP)
    list(APPEND made ${page}.gz)
  endif()
  add_custom_command(OUTPUT ${made}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program}
            -DSECTIONS=${sections} -DVERSION=${PROJECT_VERSION} -DOUTPUT=${page} -DGZIP=${VX_GZIP}
            -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    DEPENDS ${program} ${sections} ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    COMMENT "Manual page ${program}(1)"
    VERBATIM)
  list(APPEND vx_man_pages ${page})
  if(VX_GZIP)
    install(FILES ${page}.gz DESTINATION ${VX_INSTALL_MAN_DIR})
  else()
    install(FILES ${page} DESTINATION ${VX_INSTALL_MAN_DIR})
  endif()
endforeach()
# vxhost.conf(5), the configuration file, from its page docs/configuration.md:
# one text for the book and the manual.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(page ${CMAKE_BINARY_DIR}/man/vxhost.conf.5)
set(made ${page})
set(gzip_flag "")
if(VX_GZIP)
  list(APPEND made ${page}.gz)
  set(gzip_flag --gzip)
endif()
add_custom_command(OUTPUT ${made}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/md2man.py ${PROJECT_SOURCE_DIR}/docs/configuration.md
          vxhost.conf 5 ${PROJECT_VERSION} ${page} ${gzip_flag}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/configuration.md ${PROJECT_SOURCE_DIR}/scripts/md2man.py
  COMMENT "Manual page vxhost.conf(5)"
  VERBATIM)
list(APPEND vx_man_pages ${page})
if(VX_GZIP)
  install(FILES ${page}.gz DESTINATION ${VX_INSTALL_MAN5_DIR})
else()
  install(FILES ${page} DESTINATION ${VX_INSTALL_MAN5_DIR})
endif()
add_custom_target(man_pages ALL DEPENDS ${vx_man_pages})
