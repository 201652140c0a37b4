# The installed tree, relative to the install prefix.  vxhost finds the
# plug-ins, its modules and the example files relative to its own folder (host/paths.cpp, host/services.cpp),
# so the folders below bin/ and the prefix must stay as they are here.
set(VX_INSTALL_BIN_DIR bin)
set(VX_INSTALL_PLUGIN_DIR lib/vantorix/drivers)
set(VX_INSTALL_MODULE_DIR lib/vantorix/vxhost)
set(VX_INSTALL_INCLUDE_DIR include/vantorix)
set(VX_INSTALL_DATA_DIR share/vantorix)
set(VX_INSTALL_EXAMPLES_DIR ${VX_INSTALL_DATA_DIR}/examples)
set(VX_INSTALL_DOCS_DIR ${VX_INSTALL_DATA_DIR}/docs)
set(VX_INSTALL_MAN_DIR share/man/man1)
set(VX_INSTALL_MAN5_DIR share/man/man5)
set(VX_INSTALL_SYSTEMD_DIR lib/systemd/system)
# Below /etc (or <prefix>/etc for a prefix other than /usr): the service's configurations.
set(VX_INSTALL_CONF_DIR vantorix)
