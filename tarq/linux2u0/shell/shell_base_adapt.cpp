// Management-request entries of the driver slots and the routing of control-device requests.
// The routing takes no lock: the slot's routine is read atomically and the call is counted, so
// that a driver leaving its slot waits until the request has left its code.
#include "shell_base_adapt.h"

#include <atomic>

#include "ou_base.h"
#include "ou_slot.h"

namespace {

struct SHELL_EXT_FUNC_SLOT_T {
    std::atomic<MPI_RESULT_E (*)(uint32_t, uint64_t)> pfnIoctlDispatch;
};

SHELL_EXT_FUNC_SLOT_T g_adaptShellExtFunc[OU_EXT_MOD_COUNT];

}  // namespace

MPI_RESULT_E INTF_SHELL_BaseAdptInit() { return MPI_RET_OK; }

void INTF_SHELL_BaseAdptFini() {}

void INTF_SHELL_BaseAdptExtModIntfFuncRegister(uint32_t uiIndex,
                                               const SHELL_BASE_INTF_FUNC_T *pstFunc)
{
    if (INTF_OU_IsValidExtModIndex(uiIndex) && pstFunc != nullptr) {
        g_adaptShellExtFunc[uiIndex].pfnIoctlDispatch.store(pstFunc->pfnIoctlDispatch);
    }
}

void INTF_SHELL_BaseAdptExtModIntfFuncUnRegister(uint32_t uiIndex)
{
    if (INTF_OU_IsValidExtModIndex(uiIndex)) {
        g_adaptShellExtFunc[uiIndex].pfnIoctlDispatch.store(nullptr);
    }
}

MPI_RESULT_E INTF_SHELL_BaseAdptExtIoctlDispath(uint32_t uiCmd, uint64_t ullRecord)
{
    MPI_RESULT_E eRet = INTF_OU_IoctlDispath(uiCmd, ullRecord);
    if (eRet != MPI_RET_NOTHING_DONE) {
        return eRet;
    }
    const uint32_t uiIndex = INTF_OU_GetIoCtlModIndex();
    if (!INTF_OU_IsValidExtModIndex(uiIndex) ||
        !OU_SlotInvoke(uiIndex, g_adaptShellExtFunc[uiIndex].pfnIoctlDispatch, &eRet, uiCmd,
                       ullRecord)) {
        return MPI_RET_IOCTL_FAIL;
    }
    return eRet;
}
