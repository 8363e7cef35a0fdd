# Installation layout. The install prefix is the root every program resolves its paths against
# (VARNEX_ROOT; "/" on a real host), so `cmake --install build --prefix DIR` lays out a whole
# installation under DIR and `DESTDIR=STAGE cmake --install build` stages a package:
#
#   usr/sbin/             the seven programs (component product)
#   usr/lib/varnex/       the driver modules, loaded by path (product)
#   etc/                  the files the programs read at start, with their shipped defaults (product)
#   opt/Varnex_NVMe/      the log and backup folders (product)
#   usr/sbin/khost, khostctl and usr/lib/varnex/lib*.so: the kernel stand-in and its SAN (khost)
#   usr/lib/varnex/testbed/: the udev test bed and the notify sink (testbed)
#
# Files an administrator changes (the main file, the user configuration, the host timeouts and
# the alias bindings) are installed only where none exists, so an install never overwrites them;
# the command tree is the program's own and always replaced.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Root the installation is laid out under" FORCE)
endif()

# Folders get their modes from the rules, never from the installer's umask: 0755, and the log
# folder root's alone (0700), as the programs make it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(VX_INSTALL_SBIN usr/sbin)
set(VX_INSTALL_LIB usr/lib/varnex)
set(VX_CONF_SRC ${CMAKE_SOURCE_DIR}/tarq/linux2u0/conf)

set(VX_PROGRAMS vxadmin_plus vxService_plus vxudev vxRescan_plus vx_detach confshift devpoke)
set(VX_MODULES varnex varnex_b varnex_a)
set(VX_KHOST_LIBS vxroot khostk sansim)
set(VX_TESTBED_TOOLS vx_udev_testbed vx_notify_sink)

# Installed programs find the shared libraries beside them, wherever the root lies.
set_target_properties(${VX_PROGRAMS} khost khostctl PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/varnex")
set_target_properties(${VX_MODULES} ${VX_KHOST_LIBS} PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ${VX_PROGRAMS} RUNTIME DESTINATION ${VX_INSTALL_SBIN} COMPONENT product)
install(TARGETS ${VX_MODULES} LIBRARY DESTINATION ${VX_INSTALL_LIB} COMPONENT product)
# The programs link the root resolver.
install(TARGETS vxroot LIBRARY DESTINATION ${VX_INSTALL_LIB} COMPONENT product)

install(TARGETS khost khostctl RUNTIME DESTINATION ${VX_INSTALL_SBIN} COMPONENT khost)
install(TARGETS khostk sansim LIBRARY DESTINATION ${VX_INSTALL_LIB} COMPONENT khost)
install(TARGETS ${VX_TESTBED_TOOLS} RUNTIME DESTINATION ${VX_INSTALL_LIB}/testbed COMPONENT testbed)

install(FILES ${VX_CONF_SRC}/vx_cmd_cfg_plus.xml DESTINATION etc
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT product)
install(DIRECTORY DESTINATION opt/Varnex_NVMe/log
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE COMPONENT product)
install(DIRECTORY DESTINATION opt/Varnex_NVMe/backup COMPONENT product)

# Copied only where the destination has none; the programs create these files with mode 0600.
foreach(conf vx_plus.conf dozi_rod_uded.xml vxLinux.conf vxbind.conf)
  install(CODE "
    set(dst \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/etc/${conf}\")
    if(EXISTS \"\${dst}\" OR IS_SYMLINK \"\${dst}\")
      message(STATUS \"Kept: \${dst}\")
    else()
      file(INSTALL \"${VX_CONF_SRC}/${conf}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/etc\"
           FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
    endif()" COMPONENT product)
endforeach()
