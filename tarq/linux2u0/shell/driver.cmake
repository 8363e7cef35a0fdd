# The driver module, built twice (varnex_b and varnex_a) from the same sources: the base
# services are static libraries compiled once; each build adds its module entry, its name and
# the platform layer and helper library of its flavour (cache tags, log route).
set(SHELL_EXT_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/shell_ext_action.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shell_ext_entry.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shell_ext_ioctl.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shell_ext_register.cpp)
add_library(vx_shell_ext STATIC ${SHELL_EXT_SOURCES})
target_include_directories(vx_shell_ext PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}
  ${CMAKE_SOURCE_DIR}/tarq/common/inc
  ${CMAKE_SOURCE_DIR}/tarq/common/base/bal)
set_target_properties(vx_shell_ext PROPERTIES POSITION_INDEPENDENT_CODE ON
                      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(vx_shell_ext PUBLIC vx_ioctl vx_kls vx_usi vx_kcf)
# The log service and the scheduler read their settings from the configuration store.
target_link_libraries(vx_kls PUBLIC vx_kcf)
target_link_libraries(vx_usi PUBLIC vx_kcf)

# The path manager's management requests, started by its start row.
target_link_libraries(vx_shell_ext PUBLIC vx_lpm_ioctl)
# The path manager's start table (row 6) and the disk hold-on row (the last row).
target_link_libraries(vx_shell_ext PUBLIC vx_lpm)
# The physical path adapter: its start rows and the base module's physical-device entry.
target_link_libraries(vx_shell_ext PUBLIC vx_pia_ext)
# The virtual-disk layer and the vlun manager, started by their rows.
target_link_libraries(vx_shell_ext PUBLIC vx_vhba_ext)

foreach(build b a)
  vx_add_kernel_module(varnex_${build}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shell_ext_module.cpp
    LIBS vx_shell_ext vx_pia_ext vx_vhba_ext vx_vlm vx_lpm vx_lpm_topology vx_ioctl vx_kls vx_usi vx_kcf
         vx_bal_driver_${build}
    DEFINES SHELL_EXT_MODULE_NAME="varnex_${build}")
endforeach()
