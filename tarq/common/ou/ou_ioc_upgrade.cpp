// Online-upgrade sub-commands that move an upgrade on: start, rebuild of the physical devices
// into the new module, path checks, clearing a module's paths and the data synchronisation.
// A sub-command that would call a routine of an empty slot is refused with 1030.
#include "khost/log.h"
#include "mpi_ratelimit.h"
#include "ou_internal.h"
#include "ou_ioc.h"
#include "ou_slot.h"
#include "ou_work_call.h"
#include "pia_base.h"
#include "vhba_base.h"

namespace {

// Gives "post" for every selector but pre. OU_IocClearPath logs through it before it checks the
// selector, so a refused selector is logged as "post" too.
const char *OU_SideName(uint32_t uiSelector)
{
    return uiSelector == OU_MOD_SELECT_PRE ? "pre" : "post";
}

// The pre-upgrade or post-upgrade index named by the selector; false for another selector.
bool OU_IndexBySelector(uint32_t uiSelector, uint32_t *puiIndex)
{
    if (uiSelector == OU_MOD_SELECT_PRE) {
        *puiIndex = g_ouPreUpgradeIndex.load();
        return true;
    }
    if (uiSelector == OU_MOD_SELECT_POST) {
        *puiIndex = g_ouPostUpgradeIndex.load();
        return true;
    }
    // The current-module selector ends here as well, and *puiIndex keeps the caller's value.
    return false;
}

MPI_RESULT_E OU_EmptySlot(uint32_t uiIndex, const char *pcRoutine)
{
    // Rate-limited because the path check is a query, which callers other than root may send as
    // often as they like.
    MPI_PRINTK_RATELIMITED(kh::KERN_ERR, "mod index {%u} has no %s routine.", uiIndex, pcRoutine);
    return MPI_RET_FAIL;
}

bool OU_CallClearAllPath(uint32_t uiIndex)
{
    // The index test has to come first, since it guards the array access. The result is false when
    // nothing was called, either for a bad index or for an empty slot.
    return INTF_OU_IsValidExtModIndex(uiIndex) &&
           OU_SlotInvokeVoid(uiIndex, g_ouExtModFunc[uiIndex].pfnClearAllPath);
}

// Only looks whether the routine is there, so that a handler can refuse before it changes any
// state. The driver may unregister right after, so the later call still has to cope with an empty
// slot.
bool OU_HasClearAllPath(uint32_t uiIndex)
{
    return INTF_OU_IsValidExtModIndex(uiIndex) &&
           g_ouExtModFunc[uiIndex].pfnClearAllPath.load() != nullptr;
}

// Lets OU_IocSyncData refuse an empty slot before it closes the barrier and holds up reservations
// and path changes.
bool OU_HasPostModStartSyncData(uint32_t uiIndex)
{
    return INTF_OU_IsValidExtModIndex(uiIndex) &&
           g_ouExtModFunc[uiIndex].pfnPostModStartSyncData.load() != nullptr;
}

}  // namespace

MPI_RESULT_E OU_IocStartOnlineUpgrade(OU_IOC_DATA_T *)
{
    // Under the registration lock, so that a registering driver sees the state and the
    // post-upgrade index together.
    MPI_SpinLockEnter(&g_ouModCountLock);
    // Any state but normal means that an upgrade is already under way, and starting again would
    // overwrite its indexes.
    const uint32_t uiState = g_ouState.load();
    if (uiState != OU_STATE_NORMAL) {
        MPI_SpinLockLeave(&g_ouModCountLock);
        kh::printk(kh::KERN_ERR, "current state {%s},cat not start non-disruptive upgrade",
                   OU_StateName(uiState));
        return MPI_RET_FAIL;
    }
    const uint32_t uiWork = g_ouWorkModIndex.load();
    g_ouPreUpgradeIndex.store(uiWork);
    // There are two slots, and the new driver gets the one not working: with slot 0 at work, pre
    // becomes 0 and post 1; with slot 1 at work, pre becomes 1 and post 0.
    g_ouPostUpgradeIndex.store(uiWork == 0 ? 1 : 0);
    g_ouNeedProbeForPreMod.store(false);
    // Comes after the indexes, because OU_ExtModGetIndex gives a registering driver the
    // post-upgrade slot as soon as it sees this state.
    INTF_OU_ChangeState(OU_STATE_BEGIN);
    MPI_SpinLockLeave(&g_ouModCountLock);
    // Called after the lock is released, so the physical-device side does its work outside the
    // spinlock.
    INTF_PIA_BASE_StartOnlineGrade();
    kh::printk(kh::KERN_INFO, "OU_IocStartOnlineUpgrade");
    return MPI_RET_OK;
}

MPI_RESULT_E OU_IocRebuildPath(OU_IOC_DATA_T *)
{
    kh::printk(kh::KERN_INFO, "rebuild path start");
    kh::printk(kh::KERN_INFO, "persist mod:%d", static_cast<int>(g_ouPreUpgradeIndex.load()));
    // The state is set before the work starts. If the rebuild fails it stays here, as only success
    // moves it on to the path check.
    INTF_OU_ChangeState(OU_STATE_REBUILDPATH);
    if (INTF_PIA_BASE_RebuildPath() != MPI_RET_OK) {
        kh::printk(kh::KERN_INFO, "rebuild path fail");
        return MPI_RET_FAIL;
    }
    INTF_OU_ChangeState(OU_STATE_CHECKPATHINFO);
    return MPI_RET_OK;
}

MPI_RESULT_E OU_IocCheckPathInfo(OU_IOC_DATA_T *pstData)
{
    MPI_PRINTK_RATELIMITED(kh::KERN_INFO, "check path info start");
    uint32_t uiIndex = 0;
    if (!OU_IndexBySelector(pstData->uiSelector, &uiIndex)) {
        return OU_IocSelectorError(pstData->uiSelector, kh::KERN_ERR);
    }
    // A removed device is only noted in the status; the path figures are still collected. The note
    // reaches the caller only if the rest succeeds, since a failed record is not copied back.
    if (INTF_PIA_BASE_CheckPathInfo() == PIA_BASE_PATH_REMOVED) {
        MPI_PRINTK_RATELIMITED(kh::KERN_INFO, "pia base dev del");
        pstData->uiStatus = OU_IOC_STATUS_PATH_REMOVED;
    }
    uint64_t *pullInfo = pstData->u.aullPathInfo;
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    // The routine's own result arrives in eRet, while the return value of OU_SlotInvoke tells
    // whether there was a routine to call. The two failures are reported apart.
    if (!INTF_OU_IsValidExtModIndex(uiIndex) ||
        !OU_SlotInvoke(uiIndex, g_ouExtModFunc[uiIndex].pfnGetAllPathInfo, &eRet, pullInfo)) {
        return OU_EmptySlot(uiIndex, "get all path info");
    }
    if (eRet != MPI_RET_OK) {
        MPI_PRINTK_RATELIMITED(kh::KERN_INFO, "check modindex {%d} path info fail",
                               static_cast<int>(uiIndex));
        return MPI_RET_FAIL;
    }
    // The driver's routine receives the whole array, so the base module writes entries 7 and 8
    // after it, and whatever the driver left there is replaced.
    pullInfo[7] = PIA_GetBasePathCount();
    pullInfo[8] = 0;
    MPI_PRINTK_RATELIMITED(kh::KERN_INFO, "modeule(%d) top:(%lu:%lu:%lu:%lu)", static_cast<int>(uiIndex),
                           static_cast<unsigned long>(pullInfo[0]), static_cast<unsigned long>(pullInfo[1]),
                           static_cast<unsigned long>(pullInfo[2]), static_cast<unsigned long>(pullInfo[3]));
    MPI_PRINTK_RATELIMITED(kh::KERN_INFO, "modeule(%d) bottom:(%lu:%lu:%lu:%lu:%lu)",
                           static_cast<int>(uiIndex), static_cast<unsigned long>(pullInfo[4]),
                           static_cast<unsigned long>(pullInfo[5]), static_cast<unsigned long>(pullInfo[6]),
                           static_cast<unsigned long>(pullInfo[7]), static_cast<unsigned long>(pullInfo[8]));
    return MPI_RET_OK;
}

// The two sides differ: the old module must first finish its barrier list, whereas the new one is
// cleared at once as part of a rollback.
MPI_RESULT_E OU_IocClearPath(OU_IOC_DATA_T *pstData)
{
    const uint32_t uiSelector = pstData->uiSelector;
    kh::printk(kh::KERN_INFO, "clear path for {%s} mod", OU_SideName(uiSelector));
    if (uiSelector == OU_MOD_SELECT_PRE) {
        const uint32_t uiPre = g_ouPreUpgradeIndex.load();
        MPI_RESULT_E eRet = MPI_RET_FAIL;
        if (!INTF_OU_IsValidExtModIndex(uiPre) ||
            !OU_SlotInvoke(uiPre, g_ouExtModFunc[uiPre].pfnPreModProcessBarrierList, &eRet)) {
            return OU_EmptySlot(uiPre, "process barrier list");
        }
        kh::printk(kh::KERN_INFO, "check pre mod business IO ret {%d}", static_cast<int>(eRet));
        // The outcome is told through uiStatus and the handler returns MPI_RET_OK, since otherwise
        // the record would not reach the caller. On a timeout nothing is cleared and the caller is
        // asked to send the sub-command again; for any other result uiStatus stays as it came in.
        if (eRet == MPI_RET_OK) {
            pstData->uiStatus = OU_IOC_STATUS_DONE;
            // Takes back the flag that OU_IocSyncData set when it moved the I/O to the new module.
            g_ouNeedProbeForPreMod.store(false);
            (void)OU_CallClearAllPath(uiPre);
            kh::printk(kh::KERN_INFO, "{%s} mod clear path", "pre");
        } else if (eRet == MPI_RET_TIMEOUT) {
            pstData->uiStatus = OU_IOC_STATUS_TRY_AGAIN;
        }
        return MPI_RET_OK;
    }
    if (uiSelector == OU_MOD_SELECT_POST) {
        const uint32_t uiPost = g_ouPostUpgradeIndex.load();
        // Checked before the state changes, so that a refused request does not leave the upgrade
        // in the rollback state.
        if (!OU_HasClearAllPath(uiPost)) {
            return OU_EmptySlot(uiPost, "clear all path");
        }
        INTF_OU_ChangeState(OU_STATE_ROLLBACK_CLEARPATH);
        (void)OU_CallClearAllPath(uiPost);
        kh::printk(kh::KERN_INFO, "{%s} mod clear path", "post");
        return MPI_RET_OK;
    }
    return OU_IocSelectorError(uiSelector, kh::KERN_INFO);
}

MPI_RESULT_E OU_IocSyncData(OU_IOC_DATA_T *pstData)
{
    kh::printk(kh::KERN_INFO, "sync data begin");
    const uint32_t uiPost = g_ouPostUpgradeIndex.load();
    if (!OU_HasPostModStartSyncData(uiPost)) {
        return OU_EmptySlot(uiPost, "post module start sync data");
    }
    // Waits for the callers inside to leave. It gives up once more than 59 whole seconds have
    // passed, and by then it has withdrawn its pending mark and never closed the barrier, so this
    // path needs no reopening. MPI_RET_OK is returned so that the "try again" status is copied
    // out.
    if (!OU_SyncDataAvalible()) {
        kh::printk(kh::KERN_INFO, "sync data cannot continue because timout");
        pstData->uiStatus = OU_IOC_STATUS_TRY_AGAIN;
        return MPI_RET_OK;
    }
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    if (!OU_SlotInvoke(uiPost, g_ouExtModFunc[uiPost].pfnPostModStartSyncData, &eRet) ||
        eRet == MPI_RET_FAIL) {
        // The barrier is closed at this point. Without the reopening, every later caller of
        // INTF_OU_WaitForSyncDataProcess would loop for good. The working index has not been
        // touched, so the I/O stays with the old module.
        OU_SyncDataReopen();
        kh::printk(kh::KERN_ERR, "sync data error");
        return MPI_RET_FAIL;
    }
    // The I/O moves to the new module before the barrier opens again, so that no reservation
    // request reaches the old module after its data was taken over. A dispatch that read the old
    // index just before may still be on its way into the old module: the switch ends once none
    // is, since the old module lets go of its disks right after it.
    const uint32_t uiOld = g_ouWorkModIndex.exchange(uiPost);
    // The indexes are equal when the new module already has the I/O, for example when the
    // sub-command is repeated after a switch. Then there is no old module to drain, and draining
    // would wait on the module that is still receiving I/O.
    if (uiOld != uiPost) {
        OU_WorkCallsDrain(uiOld);
    }
    g_ouNeedProbeForPreMod.store(true);
    INTF_OU_ChangeState(OU_STATE_CLEARPREMODPATH);
    // Must stay behind the switch, the drain and the state change: callers let in here already
    // find the new working index.
    OU_SyncDataReopen();
    pstData->uiStatus = OU_IOC_STATUS_DONE;
    return MPI_RET_OK;
}

MPI_RESULT_E OU_IocCheckPathRemove(OU_IOC_DATA_T *pstData)
{
    uint32_t uiIndex = 0;
    if (!OU_IndexBySelector(pstData->uiSelector, &uiIndex)) {
        return OU_IocSelectorError(pstData->uiSelector, kh::KERN_ERR);
    }
    // The index is used for the vlun counts and the slot array below, so it is checked ahead of
    // both.
    if (!INTF_OU_IsValidExtModIndex(uiIndex)) {
        return MPI_RET_FAIL;
    }
    kh::printk(kh::KERN_INFO, "check IO state for {%s} mod", OU_SideName(pstData->uiSelector));
    uint32_t uiExist = 0;
    uint32_t uiRemoved = 0;
    // The counts are taken before any path is cleared, so the reply shows what was there on entry.
    // With 3 existing vluns it says 3 even though the clearing below follows, and a later request
    // shows the progress.
    INTF_VHBA_BaseGetExtVlunCnt(uiIndex, &uiExist, &uiRemoved);
    kh::printk(kh::KERN_INFO, "index{%d}have VlunExistCount{%d},VlunRemovedCount{%d}",
               static_cast<int>(uiIndex), static_cast<int>(uiExist), static_cast<int>(uiRemoved));
    uint8_t ucIoZero = 0;
    if (!OU_SlotInvoke(uiIndex, g_ouExtModFunc[uiIndex].pfnCheckIoZero, &ucIoZero)) {
        return OU_EmptySlot(uiIndex, "check io zero");
    }
    pstData->u.stPathRemove.uiVlunExistCount = uiExist;
    pstData->u.stPathRemove.uiVlunRemovedCount = uiRemoved;
    pstData->u.stPathRemove.ucIoZero = ucIoZero;
    // With no vlun left nothing is cleared, so repeating the check after the last one has gone
    // only reads.
    if (uiExist != 0) {
        (void)OU_CallClearAllPath(uiIndex);
    }
    return MPI_RET_OK;
}
