# The base module `varnex`: control and misc devices, driver slots and online upgrade, the base
# list of physical devices and the virtual disks with their queues, on its own platform layer.
get_filename_component(VX_BASE_TARQ ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(VX_BASE_DIRS
    ${VX_BASE_TARQ}/common/ou
    ${VX_BASE_TARQ}/linux2u0/pia/base
    ${VX_BASE_TARQ}/linux2u0/vhba/base
    ${VX_BASE_TARQ}/linux2u0/shell/misc_ioctl
    ${VX_BASE_TARQ}/linux2u0/shell)
file(GLOB VX_BASE_SOURCES CONFIGURE_DEPENDS
     ${VX_BASE_TARQ}/common/ou/*.cpp
     ${VX_BASE_TARQ}/linux2u0/pia/base/*.cpp
     ${VX_BASE_TARQ}/linux2u0/vhba/base/*.cpp
     ${VX_BASE_TARQ}/linux2u0/shell/misc_ioctl/*.cpp
     ${VX_BASE_TARQ}/linux2u0/shell/shell_base_*.cpp)

vx_add_kernel_module(varnex
  SOURCES ${VX_BASE_SOURCES}
  EXPORTS INTF_OU_PlusExtModIntfFuncRegister INTF_OU_PlusExtModUnRegister
          INTF_OU_PlusGetPreModSyncData INTF_OU_PlusFlushPostModBarrierList
          INTF_OU_PlusDecreaseSyncDataWaitProcessCount INTF_OU_BaseHandleByType
          INTF_VHBA_BaseHandleByType INTF_PIA_BaseHandleByType INTF_BASE_GetVxVersion
  LIBS vx_mpi_base
  INCLUDES ${VX_BASE_DIRS} ${VX_BASE_TARQ}/common/inc)
