// The online-upgrade request 0xC0584D08 on the control device: the record is copied in, a step
// of an upgrade from a caller other than root is refused, the sub-command's handler runs on the
// copy, one sub-command at a time, and only a successful record is copied back.
#include <atomic>

#include "khost/log.h"
#include "khost/uaccess.h"
#include "mpi_ratelimit.h"
#include "ou_base.h"
#include "ou_internal.h"
#include "ou_ioc.h"

const OU_IOC_EXCUTE_ROW_T OU_gastUserOucExcuteTable[OU_IOC_EXCUTE_ROWS] = {
    {OU_IOC_GET_EXT_MOD_NAME, MPI_IOCTL_QUERY, OU_IocGetExtModeName, "get ext mod name"},
    {OU_IOC_START, MPI_IOCTL_CHANGE, OU_IocStartOnlineUpgrade, "start no-disruptive upgrade"},
    {OU_IOC_REBUILD_PATH, MPI_IOCTL_CHANGE, OU_IocRebuildPath, "rebuild path"},
    {OU_IOC_CHECK_PATH_INFO, MPI_IOCTL_QUERY, OU_IocCheckPathInfo, "check path info"},
    {OU_IOC_CLEAR_PATH, MPI_IOCTL_CHANGE, OU_IocClearPath, "clear path"},
    {OU_IOC_SYNC_DATA, MPI_IOCTL_CHANGE, OU_IocSyncData, "sync data"},
    {OU_IOC_SET_STATE, MPI_IOCTL_CHANGE, OU_IocSetOuState, "set OU state"},
    {OU_IOC_GET_STATE, MPI_IOCTL_QUERY, OU_IocGetOuState, "get OU state"},
    // Lets go of the module's paths while it still has vluns.
    {OU_IOC_CHECK_PATH_REMOVE, MPI_IOCTL_CHANGE, OU_IocCheckPathRemove, "check all path remove"},
    {OU_IOC_RESUME_BLOCKED_PATH, MPI_IOCTL_CHANGE, OU_IocReSumeBlockedPATH, "resume blocked path"},
    {OU_IOC_GET_BASE_VERSION, MPI_IOCTL_QUERY, OU_IocGetBaseVersion, "get base mod version"},
    {OU_IOC_SET_IOCTL_MOD, MPI_IOCTL_CHANGE, OU_IocSetIoCtlMod, "set LPMIOCTL mode"},
    // The rebuild's test hooks act on a rebuild that may be under way (a post releases one
    // paused in its replay), so they do not wait for it.
    {OU_IOC_DFT_WAIT, MPI_IOCTL_CHANGE, OU_IocDftWait, "dft path wait", true},
    {OU_IOC_DFT_POST, MPI_IOCTL_CHANGE, OU_IocDftPost, "dft path post", true},
    {OU_IOC_DFT_CLEAR, MPI_IOCTL_CHANGE, OU_IocDftClear, "dft path clear", true},
};

namespace {

// Held while a sub-command runs. A program that drives an upgrade can die while its sub-command
// goes on in the kernel (a synchronisation waiting for its barrier, a rebuild replaying the
// devices); the next program's first question waits for that sub-command to end, so that the
// state it reads is not one the sub-command is about to leave: a run that saw the state before
// the switch of the I/O would roll back the build the switch hands the I/O to.
MPI_SEMAPHORE_T g_ouIocMutex;
// The name of the sub-command that holds it, for the message of one that has to wait.
std::atomic<const char *> g_ouIocRunning{nullptr};

MPI_RESULT_E OU_IocRunOneAtATime(const OU_IOC_EXCUTE_ROW_T *pstRow, OU_IOC_DATA_T *pstData)
{
    // Queries of any user wait as well: their line is rate-limited.
    if (const char *pcRunning = g_ouIocRunning.load(); pcRunning != nullptr) {
        MPI_PRINTK_RATELIMITED(kh::KERN_INFO, "{%s} waits for {%s} to end", pstRow->pcName, pcRunning);
    }
    MPI_MutexEnter(&g_ouIocMutex);
    g_ouIocRunning.store(pstRow->pcName);
    const MPI_RESULT_E eRet = pstRow->pfnHandler(pstData);
    g_ouIocRunning.store(nullptr);
    MPI_MutexLeave(&g_ouIocMutex);
    return eRet;
}

const OU_IOC_EXCUTE_ROW_T *OU_FindRow(uint32_t uiCode)
{
    for (const OU_IOC_EXCUTE_ROW_T &stRow : OU_gastUserOucExcuteTable) {
        if (stRow.uiCode == uiCode) {
            return &stRow;
        }
    }
    return nullptr;
}

}  // namespace

MPI_RESULT_E OU_IoctlInit() { return MPI_SemaphareInitialize(&g_ouIocMutex, 1); }

MPI_RESULT_E OU_IocSelectorError(uint32_t uiSelector, int iLevel)
{
    MPI_PRINTK_RATELIMITED(iLevel, "error mod index {%u} mod", uiSelector);
    return MPI_RET_FAIL;
}

MPI_RESULT_E INTF_OU_IoctlDispath(uint32_t uiCmd, uint64_t ullRecord)
{
    if (uiCmd != OU_IOCTL_CMD) {
        return MPI_RET_NOTHING_DONE;
    }
    OU_IOC_DATA_T stData = {};
    if (kh::copy_from_user(&stData, ullRecord, sizeof(stData)) != 0) {
        MPI_PRINTK_RATELIMITED(kh::KERN_ERR, "%s: copy ouc data fail.", "INTF_OU_IoctlDispath");
        return MPI_RET_IOCTL_FAIL;
    }
    const OU_IOC_EXCUTE_ROW_T *pstRow = OU_FindRow(stData.uiSubCmd);
    if (pstRow == nullptr) {
        MPI_PRINTK_RATELIMITED(kh::KERN_ERR, "The ouc io type {%u} is not supported.", stData.uiSubCmd);
        return MPI_RET_FAIL;
    }
    if (MPI_IoctlCheckAccess(pstRow->enAccess, uiCmd, stData.uiSubCmd) != MPI_RET_OK) {
        return MPI_RET_NO_PERMISSION;
    }
    const MPI_RESULT_E eRet =
        pstRow->bBesideOthers ? pstRow->pfnHandler(&stData) : OU_IocRunOneAtATime(pstRow, &stData);
    if (eRet != MPI_RET_OK) {
        MPI_PRINTK_RATELIMITED(kh::KERN_ERR, "excute {%s} failed", pstRow->pcName);
        return MPI_RET_IOCTL_FAIL;
    }
    if (kh::copy_to_user(ullRecord, &stData, sizeof(stData)) != 0) {
        MPI_PRINTK_RATELIMITED(kh::KERN_ERR, "{%s} copy out fail", pstRow->pcName);
        return MPI_RET_IOCTL_FAIL;
    }
    return MPI_RET_OK;
}
