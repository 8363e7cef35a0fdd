// Registration with the base module (start row 11) and leaving the slot again at unload, after
// every call the base module made into this driver has returned.
#include <cstring>

#include "khost/module.h"
#include "kls_print.h"
#include "shell_ext_build.h"
#include "shell_ext_ioctl.h"
#include "shell_ext_rows.h"
#include "shell_ext_register.h"

#define SHELL_EXT_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_SHEL_EXT, 190, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

uint32_t g_currentExtModIndex;
std::atomic<uint8_t> g_shellExtGetIndexSuccess{0};

namespace {

constexpr const char *SHELL_EXT_CALL_COUNT_SYMBOL = "INTF_PIA_BaseHandleByType";

}  // namespace

uint32_t INTF_SHELL_EXT_GetWorkIndex()
{
    return g_currentExtModIndex;
}

void INTF_SHELL_SetRunningFlag(uint8_t ucFlag)
{
    g_shellExtGetIndexSuccess.store(ucFlag);
}

uint8_t INTF_SHELL_GetRunningFlag()
{
    return g_shellExtGetIndexSuccess.load();
}

void INTF_OU_InitBaseIntfFunc(OU_BASE_INTF_FUNC_T *pstFunc)
{
    std::memset(pstFunc, 0, sizeof(*pstFunc));
    // NUL-padded, and always terminated within the field.
    std::strncpy(pstFunc->acModName, g_acShellExtModName, sizeof(pstFunc->acModName) - 1);
    pstFunc->pfnClearAllPath = INTF_PIA_ExtClearAllPath;
    pstFunc->pfnPostModStartSyncData = INTF_VHBA_ExtPostModStartSyncData;
    pstFunc->pfnCheckIoZero = INTF_PIA_ExtCheckIoZero;
    pstFunc->pfnPreModProcessBarrierList = INTF_VHBA_ExtPreModProcessBarrierList;
    pstFunc->pfnGetAllPathInfo = INTF_VHBA_ExtGetAllPathInfo;
    pstFunc->pfnPreModGetSyncData = INTF_VHBA_ExtPreModGetSyncData;
    pstFunc->pfnPostModFlushBarrierList = INTF_VHBA_ExtPostModFlushBarrierlist;
    pstFunc->pReserved = nullptr;
}

void INTF_SHELL_ExtInitBaseIntfFunc(SHELL_BASE_INTF_FUNC_T *pstFunc)
{
    pstFunc->pfnIoctlDispatch = INTF_SHELL_IoctlDispatch;
    pstFunc->pReserved = nullptr;
}

// The base module keeps its own copies of the records, so they live on this stack only.
MPI_RESULT_E INTF_SHELL_ExtInit()
{
    OU_BASE_INTF_FUNC_T stOuFunc;
    SHELL_BASE_INTF_FUNC_T stShellFunc;
    PIA_BASE_INTF_FUNC_T stPiaFunc;
    VHBA_BASE_INTF_FUNC_T stVhbaFunc;
    INTF_OU_InitBaseIntfFunc(&stOuFunc);
    INTF_SHELL_ExtInitBaseIntfFunc(&stShellFunc);
    INTF_PIA_ExtInitBaseIntfFunc(&stPiaFunc);
    INTF_VHBA_ExtInitBaseIntfFunc(&stVhbaFunc);
    if (INTF_OU_PlusExtModIntfFuncRegister(&stOuFunc, &stShellFunc, &stPiaFunc, &stVhbaFunc,
                                           &g_currentExtModIndex) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    SHELL_EXT_LOG(KLS_LOG_INFO, "get ext mod index =%d ", static_cast<int32_t>(g_currentExtModIndex));
    INTF_SHELL_SetRunningFlag(1);
    return MPI_RET_OK;
}

// The base module counts every call it has made into this slot and not yet seen return
// (physical-device, management and virtual-disk calls); the code behind them stays loaded
// until that count is 0.
void INTF_SHELL_ExtFini()
{
    if (INTF_SHELL_GetRunningFlag() != 1) {
        return;
    }
    INTF_OU_PlusExtModUnRegister(g_currentExtModIndex);
    auto pfnCallCount =
        reinterpret_cast<INTF_HANDLE_BY_TYPE_FUNC_T>(kh::symbol_get(SHELL_EXT_CALL_COUNT_SYMBOL));
    if (pfnCallCount == nullptr) {
        MPI_Sleep(SHELL_EXT_DRAIN_WAIT_MS);
        return;
    }
    PIA_BASE_CALL_COUNT_T stCount = {g_currentExtModIndex, 0};
    while (pfnCallCount(PIA_BASE_HANDLE_GET_CALL_COUNT, &stCount, sizeof(stCount)) == MPI_RET_OK &&
           stCount.uiCount != 0) {
        MPI_Sleep(SHELL_EXT_DRAIN_WAIT_MS);
    }
    kh::symbol_put(SHELL_EXT_CALL_COUNT_SYMBOL);
}
