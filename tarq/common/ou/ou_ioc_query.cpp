// Online-upgrade sub-commands that read or set the state, the routing of management requests,
// the module names and version, and the test hooks of the path rebuild.
#include <cstring>

#include "khost/log.h"
#include "mpi_ratelimit.h"
#include "ou_internal.h"
#include "ou_ioc.h"
#include "ou_slot.h"
#include "pia_base.h"

namespace {

// Accepts the current-module selector as well as pre and post. OU_IocGetExtModeName does not use
// this check, because it answers for pre and post alone.
bool OU_IsKnownSelector(uint32_t uiSelector)
{
    return uiSelector == OU_MOD_SELECT_PRE || uiSelector == OU_MOD_SELECT_POST ||
           uiSelector == OU_MOD_SELECT_CURRENT;
}

}  // namespace

MPI_RESULT_E OU_IocGetExtModeName(OU_IOC_DATA_T *pstData)
{
    // The state is loaded once, so the choice of index and the refusal below judge the same value.
    const uint32_t uiState = g_ouState.load();
    uint32_t uiIndex = 0;
    if (pstData->uiSelector == OU_MOD_SELECT_PRE) {
        // Outside an upgrade there is no module being replaced, so the working module's index
        // answers for "pre".
        uiIndex = uiState == OU_STATE_NORMAL ? g_ouWorkModIndex.load() : g_ouPreUpgradeIndex.load();
    } else if (pstData->uiSelector == OU_MOD_SELECT_POST) {
        uiIndex = g_ouPostUpgradeIndex.load();
        if (uiState == OU_STATE_NORMAL) {
            MPI_PRINTK_RATELIMITED(kh::KERN_INFO, "post mod index {%u} cannot get when state is {%d}",
                                   uiIndex, static_cast<int>(uiState));
            return MPI_RET_FAIL;
        }
    } else {
        return OU_IocSelectorError(pstData->uiSelector, kh::KERN_INFO);
    }
    char acName[OU_EXT_MOD_NAME_LEN];
    OU_GetExtModName(uiIndex, acName, sizeof(acName));
    memcpy(pstData->u.acModName, acName, OU_IOC_MOD_NAME_LEN);
    // The name goes out cut to OU_IOC_MOD_NAME_LEN bytes, and the precision keeps the print to
    // those same bytes.
    MPI_PRINTK_RATELIMITED(kh::KERN_INFO, "get ext mod name {%.*s}",
                           static_cast<int>(OU_IOC_MOD_NAME_LEN), acName);
    return MPI_RET_OK;
}

MPI_RESULT_E OU_IocSetOuState(OU_IOC_DATA_T *pstData)
{
    const uint32_t uiState = pstData->uiState;
    kh::printk(kh::KERN_INFO, "set state {%s} ", OU_StateName(uiState));
    if (uiState < OU_STATE_BEGIN || uiState > OU_STATE_ONLINEUPGRADEOVER) {
        kh::printk(kh::KERN_ERR, "err state :{%d}", static_cast<int>(uiState));
        return MPI_RET_FAIL;
    }
    INTF_OU_ChangeState(uiState);
    return MPI_RET_OK;
}

MPI_RESULT_E OU_IocGetOuState(OU_IOC_DATA_T *pstData)
{
    // The answer travels in the record itself, which the dispatcher copies back only because the
    // handler returns MPI_RET_OK.
    pstData->uiState = g_ouState.load();
    MPI_PRINTK_RATELIMITED(kh::KERN_INFO, "Get state {%s}", OU_StateName(pstData->uiState));
    return MPI_RET_OK;
}

MPI_RESULT_E OU_IocReSumeBlockedPATH(OU_IOC_DATA_T *pstData)
{
    if (!OU_IsKnownSelector(pstData->uiSelector)) {
        return OU_IocSelectorError(pstData->uiSelector, kh::KERN_ERR);
    }
    return MPI_RET_OK;
}

MPI_RESULT_E OU_IocGetBaseVersion(OU_IOC_DATA_T *pstData)
{
    // The three parts read 31, 2, 48 in that order. They are constants of the base module, so no
    // driver has to be registered.
    pstData->u.auiVersion[0] = 31;
    pstData->u.auiVersion[1] = 2;
    pstData->u.auiVersion[2] = 48;
    return MPI_RET_OK;
}

MPI_RESULT_E OU_IocSetIoCtlMod(OU_IOC_DATA_T *pstData)
{
    if (!OU_IsKnownSelector(pstData->uiSelector)) {
        return OU_IocSelectorError(pstData->uiSelector, kh::KERN_ERR);
    }
    // Stores the selector and not a slot index, so it must not be used to index g_ouExtModFunc.
    g_ouIoCtlMod.store(pstData->uiSelector);
    return MPI_RET_OK;
}

// The command table marks these three to run beside the others, without g_ouIocMutex. A post could
// otherwise never reach a paused rebuild, whose sub-command holds that mutex.
MPI_RESULT_E OU_IocDftWait(OU_IOC_DATA_T *) { return INTF_PIA_BASE_DftWait(); }
MPI_RESULT_E OU_IocDftPost(OU_IOC_DATA_T *) { return INTF_PIA_BASE_DftPost(); }
MPI_RESULT_E OU_IocDftClear(OU_IOC_DATA_T *) { return INTF_PIA_BASE_DftClear(); }
