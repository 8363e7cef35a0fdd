// One build of the driver module: its name, the build characters of its cache tags, its module
// information and the kernel's entry points. The same source makes varnex_b and varnex_a.
#include "base_intf.h"
#include "khost/module.h"
#include "mpi_mem.h"
#include "shell_ext_action.h"
#include "shell_ext_build.h"

#ifndef SHELL_EXT_MODULE_NAME
#error "each driver build names its module"
#endif

const char g_acShellExtModName[] = SHELL_EXT_MODULE_NAME;
const uint32_t g_uiShellExtBuildChar0 = MPI_BUILD_CHAR_0;
const uint32_t g_uiShellExtBuildChar1 = MPI_BUILD_CHAR_1;

namespace {

// Version of the module and the module it depends on, as "key=value" strings.
[[gnu::used, gnu::section(".modinfo")]] const char g_acShellExtModInfo[] =
    "version=31.02.048\0depends=varnex\0name=" SHELL_EXT_MODULE_NAME;

// The base module's routines this driver links against, so that it cannot load without them
// (the virtual-disk routines use the last two).
[[gnu::used]] const void *const g_apShellExtBaseImports[] = {
    reinterpret_cast<const void *>(&INTF_OU_PlusExtModIntfFuncRegister),
    reinterpret_cast<const void *>(&INTF_OU_PlusExtModUnRegister),
    reinterpret_cast<const void *>(&INTF_OU_PlusGetPreModSyncData),
    reinterpret_cast<const void *>(&INTF_VHBA_BaseHandleByType),
};

}  // namespace

extern "C" int init_module()
{
    return SHELL_EXT_Init();
}

extern "C" void cleanup_module()
{
    SHELL_EXT_Exit();
}
