// Entry and exit of the base module `varnex`: six start rows run in order, a failing row undoes
// the rows already started in reverse, and the exit stops all six in reverse.
#include <cstdint>

#include "khost/log.h"
#include "khost/module.h"
#include "misc_ioctl.h"
#include "mpi.h"
#include "ou_base.h"
#include "pia_base.h"
#include "shell_base_ctl.h"
#include "vhba_base.h"

namespace {

const char *const SHELL_BASE_MODULE_NAME = "varnex";

struct SHELL_MODULE_ACTION_T {
    char acName[128];
    MPI_RESULT_E (*pfnStart)();
    void (*pfnStop)();
};

// Row order is a dependency order: the two ioctl rows come last because their handlers call into
// OU, PIA and VHBA, so no request can arrive before those have started. Stopping in reverse closes
// the devices first.
const SHELL_MODULE_ACTION_T g_baseModulesAction[] = {
    {"shell ou interface(OU)", INTF_OU_Init, INTF_OU_Fini},
    {"multi-platform interface(MPI)", INTF_MPI_Init, INTF_MPI_Fini},
    {"phsyical IO adapter(PIA)", INTF_PIA_BaseInit, INTF_PIA_BaseFini},
    {"virtual host bus adapter(VHBA)", INTF_VHBA_BaseInit, INTF_VHBA_BaseFini},
    {"shell ioctl", INTF_SHELL_IoctlInit, INTF_SHELL_IoctlFini},
    {"misc ioctl", INTF_MISC_IoctlInit, INTF_MISC_IoctlFini},
};
constexpr int32_t SHELL_BASE_ACTIONS = sizeof(g_baseModulesAction) / sizeof(g_baseModulesAction[0]);

// What a kernel build declares as module information.
[[gnu::used]] const char g_baseModuleInfo[] =
    "license=GPL\0version=31.02.048\0description=Next varnex-nvme Driver.\0supported=yes\0"
    "rhelversion=8.2\0depends=";

// iRows counts started rows and is not the index of the last one: 3 stops rows 2, 1 and 0, and 0
// stops nothing. The index must stay signed, since the loop ends at -1.
void SHELL_BASE_RollbackAction(int32_t iRows)
{
    kh::printk(kh::KERN_INFO, "actoin rollback [%d-->%d]", iRows, 0);
    for (int32_t j = iRows - 1; j >= 0; --j) {
        kh::printk(kh::KERN_INFO, "begin rollback action[%s]", g_baseModulesAction[j].acName);
        g_baseModulesAction[j].pfnStop();
    }
}

int SHELL_BASE_Init()
{
    kh::printk(kh::KERN_INFO, "%s begin loading.", SHELL_BASE_MODULE_NAME);
    kh::printk(kh::KERN_INFO, "excute actoin [%d-->%d]", 0, SHELL_BASE_ACTIONS);
    for (int32_t i = 0; i < SHELL_BASE_ACTIONS; ++i) {
        kh::printk(kh::KERN_INFO, "begin excute action[%s]", g_baseModulesAction[i].acName);
        if (g_baseModulesAction[i].pfnStart() != MPI_RET_OK) {
            kh::printk(kh::KERN_ERR, "action excute failed.[%s]", g_baseModulesAction[i].acName);
            // Row i is not stopped itself, so a failing start routine has to undo its own partial
            // work. If VHBA (i = 3) fails, PIA, MPI and OU are stopped.
            SHELL_BASE_RollbackAction(i);
            // A negative result makes the kernel drop the module without calling cleanup_module,
            // so the rollback must be complete before this return.
            return -11;
        }
    }
    return 0;
}

void SHELL_BASE_Exit()
{
    kh::printk(kh::KERN_INFO, "%s begin exiting.", SHELL_BASE_MODULE_NAME);
    SHELL_BASE_RollbackAction(SHELL_BASE_ACTIONS);
}

}  // namespace

// The module loader looks these two entry points up by name, which C linkage keeps unmangled.
extern "C" KH_EXPORT int init_module() { return SHELL_BASE_Init(); }
extern "C" KH_EXPORT void cleanup_module() { SHELL_BASE_Exit(); }

extern "C" KH_EXPORT uint32_t INTF_BASE_GetVxVersion(void) { return VX_BASE_VERSION; }
