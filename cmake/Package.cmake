# cpack -G DEB: one Debian package, vantorix-drivers, holding the installed tree
# (cmake/Install.cmake) under /usr.  The shared-library dependencies are found
# by dpkg-shlibdeps from the programs and plug-ins themselves.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantorix-drivers)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vantorix driver developers")
set(CPACK_PACKAGE_CONTACT "Vantorix driver developers <drivers@vantorix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial-line driver plug-ins for the Vantorix SCADA runtime, with vxhost and vxsim")
set(CPACK_PACKAGE_DESCRIPTION "Communication driver plug-ins for the Vantorix SCADA host runtime, for field
devices on a serial line, installed in /usr/lib/vantorix/drivers.  With them
come vxhost, a substitute host that loads a plug-in, polls its ports and writes
to the devices, and vxsim, simulators of the devices on a pseudo-terminal or a
tty, so that each plug-in can be tried without the runtime or the device:
vxhost demo <driver>.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The service (packaging/): the system user vxhost made by postinst, running
# services stopped before removal, the example configuration a conffile.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/postinst
  ${PROJECT_SOURCE_DIR}/packaging/prerm
  ${PROJECT_SOURCE_DIR}/packaging/postrm
  ${PROJECT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# useradd and usermod for postinst; libsystemd0, which vxhost loads by dlopen
# under systemd (dpkg-shlibdeps does not see it).  The libraries the programs
# and modules link (libmodbus5, libmosquitto1, libprotobuf-c1 of the Sparkplug
# B face, ...) dpkg-shlibdeps finds.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd, libsystemd0")

include(CPack)
