// Vlun objects: the fixed table of 16384 vluns made at module start, creation of a vlun for a new
// disk (or joining the live vlun of the same serial number, or reviving a removing one), removal
// and the cancels of both, lookups by id and serial number with their holds, and the hook
// registration of the virtual-disk layer.
#include <cstring>
#include <vector>

#include "kls_print.h"
#include "khost/mem.h"
#include "shell_ext_build.h"
#include "vlm_cmd.h"
#include "vlm_log.h"
#include "vlm_notify.h"
#include "vlm_sn_index.h"
#include "vlm_vlun.h"
#include "vlm_aggre.h"

namespace {

constexpr uint32_t VLM_FILE_NO = 143;

// Held over walks of the whole table at stop, create cancel, counting and printing. Where a vlun's
// own stVLunLock is needed as well, this one is taken first; keep that order or two walkers can
// deadlock.
MPI_SPINLOCK_T g_stVLMVLunGroupRWlock;

struct VLM_STATE_NAME_T {
    int32_t iState;
    const char *pcName;
};

// The null name ends the table, not the state value 0, so the search in VLM_VLunStateStr tests
// pcName.
const VLM_STATE_NAME_T g_stVLunState[] = {
    {VLUN_INIT, "VLUN_INIT"},         {VLUN_DISABLE, "VLUN_DISABLE"},
    {VLUN_ACTIVE, "VLUN_ACTIVE"},     {VLUN_REMOVING, "VLUN_REMOVING"},
    {VLUN_REMOVED, "VLUN_REMOVED"},   {0, nullptr},
};

int32_t VLM_State(VLM_VLUN_T *pstVLun)
{
    return MPI_AtomicRead(&pstVLun->stState);
}

// Compares whole serial numbers, unlike the prefix match of VLM_INTF_LookupVlunBySn. A null pcSn
// matches nothing.
bool VLM_SnEqual(const char *pcVLunSn, const char *pcSn)
{
    return pcSn != nullptr && std::strncmp(pcVLunSn, pcSn, VLM_VLUN_SN_LEN) == 0;
}

}  // namespace

// The index equals uiVLunId. Vluns are allocated at group start and reused until group stop, so a
// free slot is one in state VLUN_REMOVED, not a null pointer.
VLM_VLUN_T *g_apstVLMVLuns[VLM_MAX_VLUN_NUM];
// Goes up when a creation claims a free slot and down in VLM_AtomicDecreaseForVlunCount; a disk
// joining a live vlun leaves it alone.
MPI_ATOMIC_T g_stVLMVlunCount;
VLM_VLUN_HOOK_T *g_pstVLMVLunHook = nullptr;
uint64_t g_vlmVLunCmdStackSize = VLM_DEFAULT_STACK_SIZE;
MPI_MEMCACHE_T g_stVLMVlunIoMemCache;

const char *VLM_VLunStateStr(int32_t iState)
{
    for (const VLM_STATE_NAME_T *pstRow = g_stVLunState; pstRow->pcName != nullptr; ++pstRow) {
        if (pstRow->iState == iState) {
            return pstRow->pcName;
        }
    }
    return "unknown_VLun_State";
}

/* ---- Shared objects ---- */

VLM_VLUN_HOOK_T *VLM_GetVLMVLunHook()
{
    // Pairs with the release store in INTF_VLM_VLunHookRegister, so a reader that sees the pointer
    // also sees what was written to the hook before it was registered. The result is null while no
    // hook is registered.
    return __atomic_load_n(&g_pstVLMVLunHook, __ATOMIC_ACQUIRE);
}

uint64_t VLM_GetVLMVLunStackSize()
{
    return g_vlmVLunCmdStackSize;
}

MPI_MEMCACHE_T *VLM_GetVLMVlunIoMemCache()
{
    return &g_stVLMVlunIoMemCache;
}

void VLM_WriteLockForVLunGroupRWlock()
{
    MPI_SpinLockEnter(&g_stVLMVLunGroupRWlock);
}

void VLM_UnLockForVLunGroupRWlock()
{
    MPI_SpinLockLeave(&g_stVLMVLunGroupRWlock);
}

void VLM_VlunIncReference(VLM_VLUN_T *pstVLun)
{
    MPI_PercpuInc(&pstVLun->stVLunRefCnt);
}

void VLM_VlunDecReference(VLM_VLUN_T *pstVLun)
{
    MPI_PercpuDec(&pstVLun->stVLunRefCnt);
}

void VLM_AtomicDecreaseForVlunCount()
{
    MPI_AtomicDec(&g_stVLMVlunCount);
}

void VLM_VLunSetRemoved(VLM_VLUN_T *pstVLun)
{
    MPI_AtomicSet(&pstVLun->stState, VLUN_REMOVED);
    VLM_AtomicDecreaseForVlunCount();
    // Has to follow the state store. If the mark were lowered first, a creator could read it, walk
    // past this slot while it still looked taken, and raise the mark beyond it, leaving a free
    // slot that later creations would not find.
    VLM_FreeSlotReleased(pstVLun->uiVLunId);
}

MPI_RESULT_E INTF_VLM_VLunHookRegister(VLM_VLUN_HOOK_T *pstHook)
{
    if (pstHook == nullptr) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "The input VLun Hook is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    __atomic_store_n(&g_pstVLMVLunHook, pstHook, __ATOMIC_RELEASE);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "VLun Hook {%p} register.",
            static_cast<void *>(pstHook));
    return MPI_RET_OK;
}

// Clears the one global hook whatever pointer is passed in.
void INTF_VLM_VLunHookUnRegister(VLM_VLUN_HOOK_T *pstHook)
{
    (void)pstHook;
    __atomic_store_n(&g_pstVLMVLunHook, nullptr, __ATOMIC_RELEASE);
}

/* ---- Group start and stop ---- */

static void VLM_VLunFree(VLM_VLUN_T *pstVLun)
{
    MPI_MemFree(pstVLun, sizeof(VLM_VLUN_T));
}

// A removal that found no notification record tries again from here.
static void VLM_VLunRemoveRetry(void *pVLun);

MPI_RESULT_E VLM_VLunGroupInit()
{
    // Listings and the free-slot mark from an earlier start would name vluns that are gone, so
    // both begin afresh, with the search for a free slot at 0.
    VLM_SnIndexClear();
    std::memset(g_apstVLMVLuns, 0, sizeof(g_apstVLMVLuns));
    MPI_RESULT_E eRet = MPI_SpinLockInitialize(&g_stVLMVLunGroupRWlock);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    for (uint32_t uiId = 0; uiId < VLM_MAX_VLUN_NUM; ++uiId) {
        // Zeroed memory matters: a null pstRemoveLock makes lookups refuse the slot, and a null
        // pstRemoveLockMem tells the first creation to allocate the lock.
        auto *pstVLun = static_cast<VLM_VLUN_T *>(MPI_ZMemAlloc(sizeof(VLM_VLUN_T), kh::GFP_KERNEL));
        if (pstVLun == nullptr) {
            VLM_LOG_TEXT(KLS_LOG_ERROR, "Alloc memory for VLun group fail");
            eRet = MPI_RET_NO_MEMORY;
        } else {
            pstVLun->uiVLunId = uiId;
            pstVLun->ucType = VLM_VLUN_TYPE_COMMON;
            eRet = MPI_SpinLockInitialize(&pstVLun->stVLunLock);
            if (eRet == MPI_RET_OK) {
                // One permit makes the semaphore a mutex; it is entered around
                // VLM_AgreeSetAllMemberCfg.
                eRet = MPI_SemaphareInitialize(&pstVLun->stMemberCfgSem, 1);
            }
            if (eRet == MPI_RET_OK) {
                eRet = MPI_SpinLockInitialize(&pstVLun->stClusterLock);
            }
            if (eRet == MPI_RET_OK) {
                (void)MPI_AtomicInitialize(&pstVLun->stState);
                MPI_PercpuSet(&pstVLun->stVLunRefCnt, 0);
                MPI_PercpuSet(&pstVLun->stIoCount, 0);
                // Removed is the free state: lookups refuse the slot and INTF_VLM_VLunCreate may
                // claim it.
                MPI_AtomicSet(&pstVLun->stState, VLUN_REMOVED);
                VLM_InitVLunsOutstandingTaskList(uiId);
                eRet = VLM_OutstandingTaskListSpinLockInitialize(uiId);
            }
            if (eRet == MPI_RET_OK) {
                USI_ListInit(&pstVLun->stFailoverRetryList);
                USI_ListInit(&pstVLun->stCmdStack.stFreeList);
                (void)MPI_SpinLockInitialize(&pstVLun->stCmdStack.stStackLock);
                MPI_SpinLockEnter(&pstVLun->stVLunLock);
                pstVLun->bFailoverRetryPending = 0;
                MPI_SpinLockLeave(&pstVLun->stVLunLock);
                INTF_USI_SetWork(&pstVLun->stFailoverRetryWork, VLM_WORK_KIND, 0, pstVLun,
                                 VLM_CmdFailoverRetry);
                INTF_USI_SetWork(&pstVLun->stRemoveRetryWork, VLM_WORK_KIND, 0, pstVLun,
                                 VLM_VLunRemoveRetry);
            }
        }
        // Start is all or nothing. If slot 5 fails, its own vlun is freed here because it is not
        // in the table yet, then slots 0 to 4 are freed and their entries set to null.
        if (eRet != MPI_RET_OK) {
            if (pstVLun != nullptr) {
                VLM_VLunFree(pstVLun);
            }
            for (uint32_t uiBelow = 0; uiBelow < uiId; ++uiBelow) {
                VLM_VLunFree(g_apstVLMVLuns[uiBelow]);
                g_apstVLMVLuns[uiBelow] = nullptr;
            }
            MPI_SpinLockDestroy(&g_stVLMVLunGroupRWlock);
            VLM_LOG_TEXT(KLS_LOG_ERROR, "VLunGroupInit_error");
            return eRet;
        }
        // Stored once the vlun is complete, so the cleanup above meets finished vluns alone.
        g_apstVLMVLuns[uiId] = pstVLun;
    }
    return MPI_RET_OK;
}

void VLM_VLunGroupFini()
{
    // Task records are gathered here under the group lock and freed after it is left. The vluns
    // themselves go in a second walk, once their waiting works have been withdrawn.
    USI_LIST_T stRecords;
    USI_ListInit(&stRecords);
    VLM_WriteLockForVLunGroupRWlock();
    for (uint32_t uiId = 0; uiId < VLM_MAX_VLUN_NUM; ++uiId) {
        VLM_VLUN_T *pstVLun = g_apstVLMVLuns[uiId];
        if (pstVLun == nullptr) {
            continue;
        }
        // Tasks left on any list (withdrawn when the queue stopped) are freed with it.
        VLM_OutstandingTaskListTakeAll(uiId, &stRecords);
        // The tasks of this slot have just been taken off its list, so a removal still under way
        // is brought to its end here.
        if (VLM_State(pstVLun) == VLUN_REMOVING) {
            VLM_VLunCmdStackFini(pstVLun);
            MPI_AtomicSet(&pstVLun->stState, VLUN_REMOVED);
        }
    }
    VLM_UnLockForVLunGroupRWlock();
    while (!USI_ListIsEmpty(&stRecords)) {
        USI_LIST_T *pstNode = stRecords.pstNext;
        // Unlinking moves the list head on to the next node, which is what ends the loop; it has
        // to come before the record holding the node is freed.
        USI_ListDelInit(pstNode);
        MPI_MemFree(USI_LIST_ENTRY(pstNode, VLM_VLUN_NOTIFY_T, stTaskNode), sizeof(VLM_VLUN_NOTIFY_T));
    }
    for (uint32_t uiId = 0; uiId < VLM_MAX_VLUN_NUM; ++uiId) {
        VLM_VLUN_T *pstVLun = g_apstVLMVLuns[uiId];
        if (pstVLun == nullptr) {
            continue;
        }
        // Works still waiting on the global queues must not run on a freed vlun.
        if (pstVLun->bFailoverRetryPending != 0) {
            (void)INTF_USI_WorkKill(&pstVLun->stFailoverRetryWork);
        }
        // The flag is cleared only if the kill caught the work, so a flag still set afterwards
        // means the check was not withdrawn.
        if (pstVLun->bCmdCheckArmed != 0 && INTF_USI_WorkKill(&pstVLun->stCmdCheckWork) == MPI_RET_OK) {
            pstVLun->bCmdCheckArmed = 0;
        }
        if (pstVLun->bRemoveRetryPending != 0) {
            (void)INTF_USI_WorkKill(&pstVLun->stRemoveRetryWork);
        }
        // A vlun found removing in the first walk has already been through this call, so
        // VLM_VLunCmdStackFini must stand being run twice on the same vlun.
        VLM_VLunCmdStackFini(pstVLun);
        // pstRemoveLock is the pointer readers use and pstRemoveLockMem the one that owns the
        // memory. The first is withdrawn before the memory behind both is destroyed.
        pstVLun->pstRemoveLock = nullptr;
        if (pstVLun->pstRemoveLockMem != nullptr) {
            MPI_PercpuRemoveLockDestroy(pstVLun->pstRemoveLockMem);
            MPI_MemFree(pstVLun->pstRemoveLockMem, sizeof(MPI_PERCPU_REMOVE_LOCK_T));
            pstVLun->pstRemoveLockMem = nullptr;
        }
        VLM_VLunFree(pstVLun);
        g_apstVLMVLuns[uiId] = nullptr;
    }
    MPI_SpinLockDestroy(&g_stVLMVLunGroupRWlock);
}

/* ---- Module start and stop ---- */

MPI_RESULT_E VLM_VLunInit()
{
    (void)INTF_VLM_AggreInit();
    // From here on a failing step undoes the earlier ones in reverse order, so a failed start
    // leaves nothing for VLM_VLunFini to do.
    if (VLM_VLunGroupInit() != MPI_RET_OK) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "VLun group initialize fail");
        INTF_VLM_AggreFini();
        return MPI_RET_FAIL;
    }
    if (VLM_VLunNotifyWorkQueueInit() != MPI_RET_OK) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "VLun notify work queue initialize fail");
        VLM_VLunGroupFini();
        INTF_VLM_AggreFini();
        return MPI_RET_FAIL;
    }
    g_vlmVLunCmdStackSize = VLM_LookupStackSize("vlun_cmd_stack_size");
    // This call reports failure as 0, not as an MPI_RESULT_E, hence the different test.
    if (MPI_MemCacheInitialize(&g_stVLMVlunIoMemCache, sizeof(VLM_CMD_T),
                               MPI_CacheTag('V', 'L', 'M', g_uiShellExtBuildChar0)) == 0) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "Create  cache for VLM VLUN fail");
        VLM_VLunNotifyWorkQueueFini();
        VLM_VLunGroupFini();
        INTF_VLM_AggreFini();
        return MPI_RET_FAIL;
    }
    (void)MPI_AtomicInitialize(&g_stVLMVlunCount);
    return MPI_RET_OK;
}

void VLM_VLunFini()
{
    // The notification queue stops first, so that no task of it works on a vlun that
    // VLM_VLunGroupFini frees. The command cache goes last, after the command stacks have been
    // ended.
    VLM_VLunNotifyWorkQueueFini();
    VLM_VLunGroupFini();
    INTF_VLM_AggreFini();
    MPI_MemCacheDestroy(&g_stVLMVlunIoMemCache);
}

/* ---- Creation ---- */

void VLM_VLunSetup(VLM_VLUN_T *pstVLun)
{
    // Wipes what the slot's former vlun left behind. The id, the locks, the member semaphore and
    // pstRemoveLockMem belong to the slot and are carried over to the next vlun.
    pstVLun->ucType = 0;
    pstVLun->ulVLunVxCmdTranId = 0;
    pstVLun->bHistoryRemain = 0;
    std::memset(pstVLun->aucUUID, 0, sizeof(pstVLun->aucUUID));
    std::memset(pstVLun->aucAlias, 0, sizeof(pstVLun->aucAlias));
    std::memset(pstVLun->aucWWN, 0, sizeof(pstVLun->aucWWN));
    std::memset(pstVLun->aucVendorId, 0, sizeof(pstVLun->aucVendorId));
    std::memset(pstVLun->aucProductId, 0, sizeof(pstVLun->aucProductId));
    std::memset(pstVLun->aucRevisionId, 0, sizeof(pstVLun->aucRevisionId));
    // Must run while aucSn still holds the old number, since that is the key. After the memset the
    // key would be empty, the call would do nothing, and the slot would stay listed under a number
    // it no longer has.
    VLM_SnIndexRemove(pstVLun->aucSn, pstVLun->uiVLunId);
    std::memset(pstVLun->aucSn, 0, sizeof(pstVLun->aucSn));
    pstVLun->stCmdStack.uiNumOfFreeCmds = 0;
    pstVLun->stCmdStack.uiTotalCmds = 0;
    pstVLun->stCmdStack.ullExcessStartTime = 0;
    USI_ListInit(&pstVLun->stCmdStack.stFreeList);
    pstVLun->pstDiskCtx = nullptr;
    pstVLun->pstOps = nullptr;
    pstVLun->pfnCreateDone = nullptr;
    pstVLun->pfnRemoveDone = nullptr;
    pstVLun->bCmdCheckArmed = 0;
    pstVLun->bRemoveRetryPending = 0;
}

// Second half of a creation, run on a slot that VLM_VLunSetup has wiped and that is already in
// VLUN_INIT. On failure it gives the slot back through VLM_VLunSetRemoved, which also takes back
// the count, so the caller has nothing to undo.
static MPI_RESULT_E VLM_CreateVlunInit(VLM_VLUN_T *pstVLun, VLM_VLUN_OPS_T *pstOps,
                                       LPM_DISK_T *pstDisk, VLM_CREATE_DONE_T pfnDone)
{
    pstVLun->bTwinNoPath = 0;
    pstVLun->pfnCreateDone = pfnDone;
    pstVLun->uiClusterStateLock = 1;
    if (pstOps->pfnVLunInit != nullptr) {
        pstOps->pfnVLunInit(pstVLun, pstDisk);
    }
    // Setup emptied aucSn, so the number can be listed only after pfnVLunInit has had its turn;
    // one still empty is not listed. If a later step fails the listing stays, which is harmless to
    // lookups because they check the state, and the next VLM_VLunSetup drops it.
    VLM_SnIndexAdd(pstVLun->aucSn, pstVLun->uiVLunId);
    MPI_PERCPU_REMOVE_LOCK_T *pstLock = pstVLun->pstRemoveLockMem;
    // The lock's memory outlives a removal because INTF_VLM_VLunReference reads the pointer
    // without the vlun's lock. A reused slot therefore reopens the old lock instead of allocating
    // another.
    if (pstLock != nullptr) {
        MPI_PercpuRemoveLockReopen(pstLock);
    } else {
        pstLock = static_cast<MPI_PERCPU_REMOVE_LOCK_T *>(
            MPI_ZMemAlloc(sizeof(MPI_PERCPU_REMOVE_LOCK_T), kh::GFP_KERNEL));
        if (pstLock == nullptr) {
            VLM_VLunSetRemoved(pstVLun);
            return MPI_RET_FAIL;
        }
        const MPI_RESULT_E eRet = MPI_PercpuRemoveLockInit(pstLock);
        if (eRet != MPI_RET_OK) {
            // pstRemoveLockMem is still null at this point, so the next creation in this slot
            // allocates afresh.
            MPI_MemFree(pstLock, sizeof(MPI_PERCPU_REMOVE_LOCK_T));
            VLM_VLunSetRemoved(pstVLun);
            return eRet;
        }
        pstVLun->pstRemoveLockMem = pstLock;
    }
    // Published last, when the lock is ready for use. Until then INTF_VLM_VLunLookupWithStatus
    // finds either no lock or, in a reused slot, the one just reopened.
    __atomic_store_n(&pstVLun->pstRemoveLock, pstLock, __ATOMIC_RELEASE);
    // The answer is a set of bits tested one by one below; a missing callback counts as no bits
    // set.
    uint32_t uiSpecial = pstOps->pfnGetSpecialLunType != nullptr ? pstOps->pfnGetSpecialLunType(pstDisk) : 0;
    pstVLun->bIsPeLun = (uiSpecial & VLM_SPECIAL_LUN_PE) != 0 ? 1 : 0;
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "VLunID {%u} create. bIsPeLun{%d} uiSpecialLun{%u}.",
            pstVLun->uiVLunId, pstVLun->bIsPeLun, uiSpecial);
    if ((uiSpecial & VLM_SPECIAL_LUN_TW_MEMBER) != 0) {
        (void)VLM_INTF_AggreAttach(pstVLun, pstDisk);
        MPI_MutexEnter(&pstVLun->stMemberCfgSem);
        VLM_AgreeSetAllMemberCfg(pstVLun);
        MPI_MutexLeave(&pstVLun->stMemberCfgSem);
    }
    return MPI_RET_OK;
}

// Adds a disk to a vlun that already exists. Unlike a creation, which stores the callback, this
// calls pfnDone at once with the raw attach result. The caller gets a narrower answer: both
// MPI_RET_FAIL and MPI_RET_NOTHING_DONE become MPI_RET_NOTHING_DONE, and other results end in
// MPI_RET_OK.
static MPI_RESULT_E VLM_VLunJoin(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk, VLM_CREATE_DONE_T pfnDone)
{
    MPI_RESULT_E eRet = VLM_INTF_AggreAttach(pstVLun, pstDisk);
    if (pfnDone != nullptr) {
        pfnDone(pstVLun, pstDisk, eRet);
    }
    if (eRet == MPI_RET_FAIL || eRet == MPI_RET_NOTHING_DONE) {
        return MPI_RET_NOTHING_DONE;
    }
    MPI_MutexEnter(&pstVLun->stMemberCfgSem);
    VLM_AgreeSetAllMemberCfg(pstVLun);
    MPI_MutexLeave(&pstVLun->stMemberCfgSem);
    if (pstVLun->pstOps != nullptr && pstVLun->pstOps->pfnDiskProcessCluster != nullptr) {
        pstVLun->pstOps->pfnDiskProcessCluster(pstDisk);
    }
    return MPI_RET_OK;
}

// Tries three ways in turn: join a live vlun with the disk's serial number, revive a removing one,
// or claim a free slot. The first two end in VLM_VLunJoin, the third in an attach notification.
MPI_RESULT_E INTF_VLM_VLunCreate(VLM_VLUN_OPS_T *pstOps, uint32_t uiUnused, LPM_DISK_T *pstDisk,
                                 VLM_CREATE_DONE_T pfnCreateDone)
{
    (void)uiUnused;
    if (pstOps == nullptr || pstDisk == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    const char *pcSn = pstOps->pfnGetSnByDisk != nullptr ? pstOps->pfnGetSnByDisk(pstDisk) : nullptr;
    // The slots that may hold this serial number, lowest first (as a walk of the table meets
    // them); only a slot holding it can match.
    std::vector<uint32_t> vecSlots;
    // A null number leaves the list empty, so both searches are skipped and a free slot is
    // claimed. An empty number is not indexed, so the whole table is listed and compared instead.
    if (pcSn != nullptr && !VLM_SnIndexSlots(pcSn, VLM_VLUN_SN_LEN, false, &vecSlots)) {
        vecSlots.resize(VLM_MAX_VLUN_NUM);
        for (uint32_t uiId = 0; uiId < VLM_MAX_VLUN_NUM; ++uiId) {
            vecSlots[uiId] = uiId;
        }
    }
    // Live vluns are searched to the end before removing ones are considered: a live match in slot
    // 9 is preferred to a removing match in slot 3.
    for (uint32_t uiId : vecSlots) {
        VLM_VLUN_T *pstVLun = g_apstVLMVLuns[uiId];
        int32_t iState = VLM_State(pstVLun);
        if ((iState == VLUN_INIT || iState == VLUN_ACTIVE) && VLM_SnEqual(pstVLun->aucSn, pcSn)) {
            KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "found vlun ID{%d} SN {%s}.",
                    static_cast<int32_t>(uiId), pstVLun->aucSn);
            return VLM_VLunJoin(pstVLun, pstDisk, pfnCreateDone);
        }
    }
    for (uint32_t uiId : vecSlots) {
        VLM_VLUN_T *pstVLun = g_apstVLMVLuns[uiId];
        // The cancel changes the vlun, so it stands last and runs only on a removing slot whose
        // number matches. If it fails, the search goes on with the next slot.
        if (VLM_State(pstVLun) != VLUN_REMOVING || !VLM_SnEqual(pstVLun->aucSn, pcSn) ||
            INTF_VLM_VLunRemoveCancel(pstVLun) != MPI_RET_OK) {
            continue;
        }
        // The disk is exchanged under the vlun's lock because INTF_VLM_VLunCreateCancel compares
        // pstDiskCtx under it. The callback for the old disk is called after the lock is left.
        MPI_SpinLockEnter(&pstVLun->stVLunLock);
        LPM_DISK_T *pstOld = pstVLun->pstDiskCtx;
        pstVLun->pstDiskCtx = pstDisk;
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
        // The old disk was waiting for its removal to end. The vlun now lives on with the new
        // disk, so the old one is told here that its removal is done.
        if (pstOld != nullptr && pstVLun->pfnRemoveDone != nullptr) {
            pstVLun->pfnRemoveDone(pstOld);
        }
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "found vlun ID{%u} SN {%s}.", uiId,
                pstVLun->aucSn);
        return VLM_VLunJoin(pstVLun, pstDisk, pfnCreateDone);
    }
    // Every slot below the mark's was taken when last looked at.
    const uint64_t ullMark = VLM_FreeSlotMark();
    VLM_VLUN_T *pstVLun = nullptr;
    // Taking the last slot, 16383, raises the mark to 16384. The loop then does not run at all and
    // the creation fails until a release lowers the mark.
    for (uint32_t uiId = VLM_FreeSlotOfMark(ullMark); uiId < VLM_MAX_VLUN_NUM; ++uiId) {
        if (VLM_State(g_apstVLMVLuns[uiId]) == VLUN_REMOVED) {
            pstVLun = g_apstVLMVLuns[uiId];
            VLM_FreeSlotTaken(ullMark, uiId);
            break;
        }
    }
    if (pstVLun == nullptr) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR, "can not create new vlun because of over max num {%d}.",
                static_cast<int32_t>(VLM_MAX_VLUN_NUM));
        return MPI_RET_FAIL;
    }
    // The wipe and the new pstOps come before the state leaves VLUN_REMOVED, so lookups by id
    // still refuse the slot while its fields change.
    VLM_VLunSetup(pstVLun);
    pstVLun->pstOps = pstOps;
    // State and disk change together under the vlun's lock, so a holder of that lock does not meet
    // a claimed slot with the former disk.
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    pstVLun->ucType = VLM_VLUN_TYPE_COMMON;
    MPI_AtomicSet(&pstVLun->stState, VLUN_INIT);
    pstVLun->pstDiskCtx = pstDisk;
    MPI_AtomicInc(&g_stVLMVlunCount);
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    MPI_RESULT_E eRet = VLM_CreateVlunInit(pstVLun, pstOps, pstDisk, pfnCreateDone);
    // The slot has already been given back, and the command stack is not set up yet.
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    (void)VLM_VLunCmdStackInit(pstVLun);
    return VLM_CreateAttachVlunNotify(pstVLun, pstVLun->uiVLunId);
}

// Finds the vlun by its disk, since a caller cancelling a creation may not know the id. The search
// stops at the lowest slot holding that disk pointer.
MPI_RESULT_E INTF_VLM_VLunCreateCancel(LPM_DISK_T *pstDisk)
{
    VLM_VLUN_T *pstFound = nullptr;
    VLM_WriteLockForVLunGroupRWlock();
    for (uint32_t uiId = 0; uiId < VLM_MAX_VLUN_NUM && pstFound == nullptr; ++uiId) {
        VLM_VLUN_T *pstVLun = g_apstVLMVLuns[uiId];
        MPI_SpinLockEnter(&pstVLun->stVLunLock);
        if (pstVLun->pstDiskCtx == pstDisk) {
            pstFound = pstVLun;
        }
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
    }
    VLM_UnLockForVLunGroupRWlock();
    if (pstFound == nullptr) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_WARN,
                "Can't find a match VLun for context {%p}. Cancel VLun create fail.",
                static_cast<void *>(pstDisk));
        return MPI_RET_INVALID_PARAM;
    }
    // Run after both spin locks have been left. MPI_RET_FAIL is logged, and whatever the result
    // is, the caller gets it unchanged.
    MPI_RESULT_E eRet = VLM_VLunNotifyRunCancel(pstFound->uiVLunId, VLM_NOTIFY_CANCEL_ATTACH);
    if (eRet == MPI_RET_FAIL) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "Cancel VLun create for context {%p} fail.",
                static_cast<void *>(pstDisk));
    }
    return eRet;
}

/* ---- Removal ---- */

// Queues the Detach task; false when no notification record could be had.
static bool VLM_VLunQueueDetach(VLM_VLUN_T *pstVLun)
{
    // The record is fetched before the vlun is touched, so a false return leaves the state as it
    // was and the caller can arm the retry.
    VLM_VLUN_NOTIFY_T *pstNotify = VLM_VLunNotifyGet();
    if (pstNotify == nullptr) {
        return false;
    }
    pstNotify->uiVLunId = pstVLun->uiVLunId;
    pstNotify->uiRetryCount = 0;
    pstNotify->ulDelayMs = 0;
    pstNotify->uiEvent = VLM_NOTIFY_DETACH;
    // Already removing when the call comes from VLM_VLunRemoveRetry. Otherwise the state is set
    // before the task is handed over, so that the vlun is closed to new lookups by the time the
    // task runs.
    if (VLM_State(pstVLun) != VLUN_REMOVING) {
        MPI_SpinLockEnter(&pstVLun->stVLunLock);
        MPI_AtomicSet(&pstVLun->stState, VLUN_REMOVING);
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
    }
    VLM_VLunNotifyDealAsynchronously(pstNotify);
    return true;
}

// Without a record the removal is not dropped: the vlun is marked removing and the queueing is
// tried again after the detach interval.
static void VLM_VLunArmRemoveRetry(VLM_VLUN_T *pstVLun)
{
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR,
            "VLunID {%u} remove notify failed, retry after {%lu} ms.", pstVLun->uiVLunId,
            static_cast<unsigned long>(g_vlmVLunDetachRetryInterval));
    // The pending flag is set before the work is scheduled. Set afterwards, it could overwrite the
    // clearing done by a retry that had already run, and would then claim a work that is no longer
    // waiting.
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    MPI_AtomicSet(&pstVLun->stState, VLUN_REMOVING);
    pstVLun->bRemoveRetryPending = 1;
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    // Set again at each arming, since the delay given at group start was 0 and the interval is
    // read anew.
    INTF_USI_SetWork(&pstVLun->stRemoveRetryWork, VLM_WORK_KIND,
                     static_cast<int64_t>(g_vlmVLunDetachRetryInterval), pstVLun, VLM_VLunRemoveRetry);
    INTF_USI_DeferredSchedule(&pstVLun->stRemoveRetryWork,
                              static_cast<int64_t>(g_vlmVLunDetachRetryInterval));
}

static void VLM_VLunRemoveRetry(void *pVLun)
{
    auto *pstVLun = static_cast<VLM_VLUN_T *>(pVLun);
    // Cleared first, because a further shortage of records sets it again through
    // VLM_VLunArmRemoveRetry; clearing it at the end would hide that new round from a cancel.
    pstVLun->bRemoveRetryPending = 0;
    // The removal was withdrawn or has ended since the work was armed, so no detach may be queued.
    if (VLM_State(pstVLun) != VLUN_REMOVING) {
        return;
    }
    if (!VLM_VLunQueueDetach(pstVLun)) {
        VLM_VLunArmRemoveRetry(pstVLun);
    }
}

void INTF_VLM_VLunRemove(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk, VLM_REMOVE_DONE_T pfnRemoveDone)
{
    if (pstVLun == nullptr) {
        return;
    }
    // MPI_RET_OK means that other disks still use the vlun: this disk is reported as removed
    // straight away and the vlun keeps its state. With another result the vlun itself has to go.
    if (VLM_INTF_AggreDettach(pstVLun, pstDisk) == MPI_RET_OK) {
        if (pfnRemoveDone != nullptr) {
            pfnRemoveDone(pstDisk);
        }
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_WARN,
                "vlun id {%d} sn {%s} is not removed, because other disks are not removing.",
                static_cast<int32_t>(pstVLun->uiVLunId), pstVLun->aucSn);
        return;
    }
    // Stored before the detach is queued, so that it is in place when the task runs. A creation
    // that revives the vlun also calls it, for the disk it displaces.
    pstVLun->pfnRemoveDone = pfnRemoveDone;
    if (!VLM_VLunQueueDetach(pstVLun)) {
        VLM_VLunArmRemoveRetry(pstVLun);
    }
}

MPI_RESULT_E INTF_VLM_VLunRemoveCancel(VLM_VLUN_T *pstVLun)
{
    if (pstVLun == nullptr) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "Cancel vlun remove fail, there is no vlun info");
        return MPI_RET_FAIL;
    }
    if (pstVLun->uiVLunId >= VLM_MAX_VLUN_NUM) {
        return MPI_RET_FAIL;
    }
    // A removal still waiting for a record is withdrawn here: no task exists to cancel.
    if (pstVLun->bRemoveRetryPending != 0 && INTF_USI_WorkKill(&pstVLun->stRemoveRetryWork) == MPI_RET_OK) {
        pstVLun->bRemoveRetryPending = 0;
        MPI_AtomicSet(&pstVLun->stState, VLUN_ACTIVE);
        return MPI_RET_OK;
    }
    // Also reached when the retry could no longer be killed; the removal then has to be cancelled
    // through its task.
    MPI_RESULT_E eRet = VLM_VLunNotifyRunCancel(pstVLun->uiVLunId, VLM_NOTIFY_CANCEL_DETACH);
    if (eRet == MPI_RET_FAIL) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "Cancel VLun remove fail. VLun {%p} ID {%u}.",
                static_cast<void *>(pstVLun), pstVLun->uiVLunId);
    }
    return eRet;
}

/* ---- Lookups and references ---- */

// Every request sent to a vlun being removed comes here, as often as its callers send them.
static void VLM_LogAcquireFail(VLM_VLUN_T *pstVLun)
{
    // Takes no vlun lock: INTF_VLM_VLunLookupWithStatus calls this with stVLunLock held, and
    // INTF_VLM_VLunReference without it. The pointer may be null here, in which case zeros are
    // logged.
    MPI_PERCPU_REMOVE_LOCK_T *pstLock = __atomic_load_n(&pstVLun->pstRemoveLock, __ATOMIC_ACQUIRE);
    KLS_LOG_RATELIMITED(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR,
                        "Acquire RemoveLock failed, Vlun state {%lu}, bRemoved {%u}, stRefCnt {%lu}.",
                        static_cast<unsigned long>(VLM_State(pstVLun)),
                        pstLock != nullptr ? static_cast<uint32_t>(MPI_PercpuRemoveLockRemoving(pstLock)) : 0u,
                        pstLock != nullptr ? static_cast<unsigned long>(MPI_PercpuRemoveLockCount(pstLock)) : 0ul);
}

// On success the caller holds the remove lock and a reference, both given back by
// INTF_VLM_VLunDeference, and, if pstRef was passed, an item to be returned with MPI_Ref_PutItem.
// With bSkipRemoving other than 1 a removing vlun passes the state test, though its remove lock
// may still refuse.
VLM_VLUN_T *INTF_VLM_VLunLookupWithStatus(uint32_t uiId, MPI_REF_T *pstRef, uint8_t bSkipRemoving)
{
    if (uiId >= VLM_MAX_VLUN_NUM) {
        // Requests look up the ids their callers give, as often as those like.
        KLS_LOG_RATELIMITED(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR, "The LookUp VLun ID {%u} is invalid.", uiId);
        return nullptr;
    }
    VLM_VLUN_T *pstVLun = g_apstVLMVLuns[uiId];
    if (pstVLun == nullptr) {
        return nullptr;
    }
    // Taken ahead of the checks, so each refusal below has to give it back before returning null.
    VLM_VlunIncReference(pstVLun);
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    int32_t iState = VLM_State(pstVLun);
    // A null remove lock means that no creation in this slot has got as far as publishing one.
    if (pstVLun->pstRemoveLock == nullptr || iState == VLUN_REMOVED ||
        (iState == VLUN_REMOVING && bSkipRemoving == 1)) {
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
        VLM_VlunDecReference(pstVLun);
        return nullptr;
    }
    // Still under the vlun's lock, which VLM_VLunQueueDetach needs to mark the vlun removing, so
    // that change cannot slip in between the state test and the acquire.
    if (MPI_PercpuRemoveLockAcquire(pstVLun->pstRemoveLock) != MPI_TRUE) {
        VLM_LogAcquireFail(pstVLun);
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
        VLM_VlunDecReference(pstVLun);
        return nullptr;
    }
    // Done last, so the refusals above have no item to return.
    if (pstRef != nullptr) {
        MPI_Ref_GetItem(pstRef);
    }
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    return pstVLun;
}

VLM_VLUN_T *INTF_VLM_VLunLookup(uint32_t uiId, MPI_REF_T *pstRef)
{
    return INTF_VLM_VLunLookupWithStatus(uiId, pstRef, 1);
}

VLM_VLUN_T *INTF_VLM_VLunLookupForSafe(uint32_t uiId, MPI_REF_T *pstRef)
{
    return INTF_VLM_VLunLookupWithStatus(uiId, pstRef, 1);
}

VLM_VLUN_T *INTF_VLM_VLunLookupNoRef(uint32_t uiId)
{
    return INTF_VLM_VLunLookupWithStatus(uiId, nullptr, 1);
}

// Adds a hold to a vlun the caller already points to. The remove lock is tried first, so a refusal
// leaves no reference behind.
MPI_RESULT_E INTF_VLM_VLunReference(VLM_VLUN_T *pstVLun)
{
    if (pstVLun == nullptr) {
        return MPI_RET_FAIL;
    }
    // Taken on every I/O without the vlun's lock: the lock behind the pointer is never freed
    // while the vlun lives, and once its removal has begun it refuses.
    MPI_PERCPU_REMOVE_LOCK_T *pstLock = __atomic_load_n(&pstVLun->pstRemoveLock, __ATOMIC_ACQUIRE);
    if (pstLock == nullptr || MPI_PercpuRemoveLockAcquire(pstLock) != MPI_TRUE) {
        VLM_LogAcquireFail(pstVLun);
        return MPI_RET_FAIL;
    }
    VLM_VlunIncReference(pstVLun);
    return MPI_RET_OK;
}

void INTF_VLM_VLunDeference(VLM_VLUN_T *pstVLun)
{
    if (pstVLun == nullptr) {
        return;
    }
    // Gives back the two holds in the reverse order of INTF_VLM_VLunReference. It must be called
    // once for each successful lookup or reference.
    MPI_PERCPU_REMOVE_LOCK_T *pstLock = __atomic_load_n(&pstVLun->pstRemoveLock, __ATOMIC_ACQUIRE);
    if (pstLock != nullptr) {
        MPI_PercpuRemoveLockRelease(pstLock);
    }
    VLM_VlunDecReference(pstVLun);
}

// Matches by prefix: the text "AB12" with length 2 finds a vlun whose number starts with "AB", and
// the lowest such slot wins. The holds on the result are those of INTF_VLM_VLunLookupWithStatus.
VLM_VLUN_T *VLM_INTF_LookupVlunBySn(const char *pcSn, uint32_t uiLength, MPI_REF_T *pstRef)
{
    if (pcSn == nullptr) {
        return nullptr;
    }
    // Never more than a serial number, and never past the end of the caller's text.
    uint32_t uiMax = uiLength < VLM_VLUN_SN_LEN ? uiLength : VLM_VLUN_SN_LEN;
    uint32_t uiLen = static_cast<uint32_t>(strnlen(pcSn, uiMax));
    // An empty text would match any number, as a comparison of zero bytes is equal. Leaving here
    // also means that the index below can always answer, so its result need not be tested.
    if (uiLen == 0) {
        return nullptr;
    }
    // Every path attach looks here: only the slots listed under a number starting with the text
    // can match, lowest first as a walk of the table meets them.
    std::vector<uint32_t> vecSlots;
    (void)VLM_SnIndexSlots(pcSn, uiLen, true, &vecSlots);
    for (uint32_t uiId : vecSlots) {
        VLM_VLUN_T *pstVLun = g_apstVLMVLuns[uiId];
        // Removed slots are passed over without taking their lock; a slot that may match is
        // checked again under it.
        const int32_t iSeen = VLM_State(pstVLun);
        if (iSeen == VLUN_REMOVED || iSeen == VLUN_REMOVING) {
            continue;
        }
        MPI_SpinLockEnter(&pstVLun->stVLunLock);
        VLM_VlunIncReference(pstVLun);
        int32_t iState = VLM_State(pstVLun);
        // The state may have changed since the look without the lock, and a listing may outlive
        // its number, so both are checked again. The acquire stands last because a later test that
        // failed would leave the remove lock held.
        if (iState != VLUN_REMOVED && iState != VLUN_REMOVING && pstVLun->pstRemoveLock != nullptr &&
            std::memcmp(pstVLun->aucSn, pcSn, uiLen) == 0 &&
            MPI_PercpuRemoveLockAcquire(pstVLun->pstRemoveLock) == MPI_TRUE) {
            KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_DEBUG, "found vlun ID{%u} SN {%s}.", uiId,
                    pstVLun->aucSn);
            MPI_SpinLockLeave(&pstVLun->stVLunLock);
            if (pstRef != nullptr) {
                MPI_Ref_GetItem(pstRef);
            }
            return pstVLun;
        }
        VLM_VlunDecReference(pstVLun);
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
    }
    return nullptr;
}

// Takes no hold and looks at no state, so the result may be a removed vlun. Before group start and
// after group stop it is null.
VLM_VLUN_T *VLM_GetVLMVLunsById(uint32_t uiId)
{
    return uiId < VLM_MAX_VLUN_NUM ? g_apstVLMVLuns[uiId] : nullptr;
}

int32_t INTF_VLM_GetVlunCount()
{
    return MPI_AtomicRead(&g_stVLMVlunCount);
}

// Calls the routine with the vlun held but with no spin lock taken here. Vluns being removed are
// skipped, and one created in a slot already passed is missed.
void VLM_INTF_VLunExecuteForEach(void (*pfnRoutine)(VLM_VLUN_T *pstVLun, void *pArg), void *pArg)
{
    for (uint32_t uiId = 0; uiId < VLM_MAX_VLUN_NUM; ++uiId) {
        MPI_REF_T stRef{};
        VLM_VLUN_T *pstVLun = INTF_VLM_VLunLookupWithStatus(uiId, &stRef, 1);
        if (pstVLun == nullptr) {
            continue;
        }
        pfnRoutine(pstVLun, pArg);
        INTF_VLM_VLunDeference(pstVLun);
        // The item is returned through the number kept in stRef, which is fresh for each slot.
        MPI_Ref_PutItem(stRef.uiSno);
    }
}

void VLM_VLunsEnumerateActive(uint64_t *pullCount)
{
    uint64_t ullCount = 0;
    VLM_WriteLockForVLunGroupRWlock();
    for (uint32_t uiId = 0; uiId < VLM_MAX_VLUN_NUM; ++uiId) {
        // The group lock does not stop states from changing, since they are set without it, so the
        // count is a snapshot.
        if (VLM_State(g_apstVLMVLuns[uiId]) == VLUN_ACTIVE) {
            ++ullCount;
        }
    }
    VLM_UnLockForVLunGroupRWlock();
    *pullCount = ullCount;
}

// An id that is invalid, free or being removed counts as finished. The lookup's own hold does not
// disturb the answer, because I/O is counted in stIoCount, apart from the reference count.
uint8_t INTF_VLM_VLunIoIsFinish(uint32_t uiId)
{
    MPI_REF_T stRef{};
    VLM_VLUN_T *pstVLun = INTF_VLM_VLunLookup(uiId, &stRef);
    if (pstVLun == nullptr) {
        return 1;
    }
    uint8_t ucFinished = MPI_PercpuRead(&pstVLun->stIoCount) == 0 ? 1 : 0;
    INTF_VLM_VLunDeference(pstVLun);
    MPI_Ref_PutItem(stRef.uiSno);
    return ucFinished;
}

static void VLM_VLunPrintLocked(VLM_VLUN_T *pstVLun)
{
    // 32 hex digits and 4 dashes make 36 characters; the zeroed rest of the 40 bytes ends the
    // string.
    char acUuid[40] = {0};
    static const char acHex[] = "0123456789abcdef";
    uint32_t uiPos = 0;
    for (uint32_t i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits. A byte 0xA3
        // is written high half first, as "a3".
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            acUuid[uiPos++] = '-';
        }
        acUuid[uiPos++] = acHex[pstVLun->aucUUID[i] >> 4];
        acUuid[uiPos++] = acHex[pstVLun->aucUUID[i] & 0xF];
    }
    // Read once, so that the state name and the state number printed further down agree.
    int32_t iState = VLM_State(pstVLun);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "==============================");
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "uiVLunId : %u", pstVLun->uiVLunId);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "aucUUID : %s", acUuid);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "aucAlias : %s", pstVLun->aucAlias);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "aucWWN : %s", pstVLun->aucWWN);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "ucType : %u", pstVLun->ucType);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "State : %s", VLM_VLunStateStr(iState));
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "aucVendorId : %s", pstVLun->aucVendorId);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "aucProductId : %s", pstVLun->aucProductId);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "aucRevisionId : %s", pstVLun->aucRevisionId);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "aucSn : %s", pstVLun->aucSn);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "ullSectors : %lu",
            static_cast<unsigned long>(pstVLun->ullSectors));
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "ulBlockSize : %u", pstVLun->ulBlockSize);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "ulVLunVxCmdTranId : %lu",
            static_cast<unsigned long>(pstVLun->ulVLunVxCmdTranId));
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "uiNumOfFreeCmds : %u",
            pstVLun->stCmdStack.uiNumOfFreeCmds);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "stState : %d", iState);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "bHistoryRemain : %u", pstVLun->bHistoryRemain);
}

void VLM_VLunPrint(VLM_VLUN_T *pstVLun)
{
    if (pstVLun != nullptr) {
        VLM_VLunPrintLocked(pstVLun);
    }
}

void VLM_VLunsPrintExisted()
{
    VLM_WriteLockForVLunGroupRWlock();
    for (uint32_t uiId = 0; uiId < VLM_MAX_VLUN_NUM; ++uiId) {
        VLM_VLUN_T *pstVLun = g_apstVLMVLuns[uiId];
        MPI_SpinLockEnter(&pstVLun->stVLunLock);
        // The slot's lock keeps state and disk steady while it is printed; free slots are passed
        // over, as their fields may still be those of a former vlun.
        if (VLM_State(pstVLun) != VLUN_REMOVED) {
            VLM_VLunPrintLocked(pstVLun);
        }
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
    }
    VLM_UnLockForVLunGroupRWlock();
}
