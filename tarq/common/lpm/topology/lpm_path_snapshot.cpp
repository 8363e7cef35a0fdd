// Path snapshots: the pool of 1024 buffers of 128 path pointers (the "Path" start row), the
// iterations over a disk's paths built on them, the power plane id of every path of a physical
// path, and the selections of one path over a set of disks.
#include <cstring>

#include "kls_print.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lbs.h"
#include "lpm_ping.h"

// Works on arrays of referenced path pointers, so that a caller's routine runs after the topology
// lookup has returned. A lookup fills the array together with one MPI_REF_T, and each path is
// given back with that same record. LPM_INTF_PathInit has to succeed before the pool is used; its
// buffers then stay allocated until LPM_INTF_PathFini, and taking one only changes the entry's
// state under the pool lock. The selection helpers instead walk a given disk array and pass the
// caller's reference record on to load balancing.
#define LPM_PATH_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 54, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

// uiState of the entries changes hands only under stLock once LPM_INTF_PathInit is done;
// ppstBuffer stays with its entry through all uses, so taking an entry allocates nothing.
LPM_PATH_MEM_POOL_T g_lpmPathMem;

namespace {

// Frees entries uiCount - 1 down to 0 and clears their pointers, so entries without a buffer are
// skipped and a second call frees nothing twice.
void FreeBuffers(uint32_t uiCount)
{
    for (uint32_t i = uiCount; i > 0; --i) {
        LPM_PATH_MEM_T &stEntry = g_lpmPathMem.astEntry[i - 1];
        if (stEntry.ppstBuffer != nullptr) {
            MPI_MemFree(stEntry.ppstBuffer, LPM_PATH_MEM_BUF_LEN);
            stEntry.ppstBuffer = nullptr;
        }
    }
}

uint32_t DiskId(const LPM_DISK_T *pstDisk)
{
    return pstDisk != nullptr ? pstDisk->uiDiskId : LPM_INVALID_ID;
}

using LOOKUP_T = void (*)(LPM_DISK_T *, LPM_PATH_T **, uint32_t, uint32_t *, MPI_REF_T *);

// Runs the routine on a snapshot of the caller's own until one call fails; every path taken is
// given back.
MPI_RESULT_E ExecuteOnSnapshot(LPM_DISK_T *pstDisk, LOOKUP_T pfnLookup, LPM_PATH_ROUTINE_T pfnRoutine, void *pArg)
{
    // The array lies on the stack, so this iteration needs no pool entry and cannot fail because
    // the pool is used up.
    LPM_PATH_T *apstPaths[LPM_MAX_PATH_IN_SET] = {};
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    pfnLookup(pstDisk, apstPaths, LPM_MAX_PATH_IN_SET, &uiCount, &stRef);
    // A disk without paths counts as success; the routine is then not called at all.
    if (uiCount == 0) {
        LPM_PATH_LOG(KLS_LOG_DEBUG, "There is no active path of disk{%u}.", DiskId(pstDisk));
        return MPI_RET_OK;
    }
    MPI_RESULT_E eRet = MPI_RET_OK;
    for (uint32_t i = 0; i < uiCount; ++i) {
        // A failure must not leave the loop, because the later paths still hold references. With 4
        // paths and a failure at index 1, the routine runs for 0 and 1, while the deference below
        // runs for 0 to 3.
        if (eRet == MPI_RET_OK) {
            eRet = pfnRoutine(apstPaths[i], pArg);
        }
        LPM_INTF_PathDeference(apstPaths[i], &stRef);
    }
    return eRet;
}

}  // namespace

// ---- the pool ----------------------------------------------------------------------------------------

MPI_RESULT_E LPM_INTF_PathInit()
{
    const MPI_RESULT_E eRet = MPI_SpinLockInitialize(&g_lpmPathMem.stLock);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    for (uint32_t i = 0; i < LPM_PATH_MEM_NUM; ++i) {
        LPM_PATH_MEM_T &stEntry = g_lpmPathMem.astEntry[i];
        stEntry.ppstBuffer = static_cast<LPM_PATH_T **>(MPI_ZMemAlloc(LPM_PATH_MEM_BUF_LEN, kh::GFP_KERNEL));
        if (stEntry.ppstBuffer == nullptr) {
            LPM_PATH_LOG(KLS_LOG_ERROR, "Allocate Path memory fail");
            // Entry i got no buffer, so only those before it are freed: a failure at i = 5 frees
            // entries 4 to 0. The lock goes last, which leaves nothing for the caller to undo.
            FreeBuffers(i);
            MPI_SpinLockDestroy(&g_lpmPathMem.stLock);
            return MPI_RET_FAIL;
        }
        stEntry.uiState = LPM_PATH_MEM_FREE;
    }
    return MPI_RET_OK;
}

// All entries must have been put back before this runs: the buffers are freed without a look at
// uiState and without the lock.
void LPM_INTF_PathFini()
{
    FreeBuffers(LPM_PATH_MEM_NUM);
    MPI_SpinLockDestroy(&g_lpmPathMem.stLock);
}

// Takes the first free entry in array order, or returns null when all are in use. The buffer is
// handed over uncleared, so the taker must go by the count of its lookup and not by null slots.
LPM_PATH_MEM_T *LPM_INTF_PathMemGet()
{
    LPM_PATH_MEM_T *pstFound = nullptr;
    MPI_SpinLockEnter(&g_lpmPathMem.stLock);
    for (LPM_PATH_MEM_T &stEntry : g_lpmPathMem.astEntry) {
        if (stEntry.uiState == LPM_PATH_MEM_FREE) {
            stEntry.uiState = LPM_PATH_MEM_IN_USE;
            pstFound = &stEntry;
            break;
        }
    }
    MPI_SpinLockLeave(&g_lpmPathMem.stLock);
    return pstFound;
}

// Only the entry becomes free here. References to paths still listed in its buffer have to be
// given back by the holder first. Null is accepted.
void LPM_INTF_PathMemPut(LPM_PATH_MEM_T *pstEntry)
{
    if (pstEntry == nullptr) {
        return;
    }
    MPI_SpinLockEnter(&g_lpmPathMem.stLock);
    pstEntry->uiState = LPM_PATH_MEM_FREE;
    MPI_SpinLockLeave(&g_lpmPathMem.stLock);
}

// Hands out the buffer and, through ppstEntry, the entry that the caller later needs for
// LPM_INTF_PathMemPut. Callers must test the returned pointer, since *ppstEntry is not written
// when no entry is free.
LPM_PATH_T **LPM_GetPathSets(LPM_PATH_MEM_T **ppstEntry)
{
    LPM_PATH_MEM_T *pstEntry = LPM_INTF_PathMemGet();
    if (pstEntry == nullptr) {
        LPM_PATH_LOG(KLS_LOG_ERROR, "look memory for all paths fail");
        return nullptr;
    }
    if (pstEntry->ppstBuffer == nullptr) {
        LPM_PATH_LOG(KLS_LOG_ERROR, "Allocate memory for lookuping paths of one disk fail");
        LPM_INTF_PathMemPut(pstEntry);
        *ppstEntry = nullptr;
        return nullptr;
    }
    *ppstEntry = pstEntry;
    return pstEntry->ppstBuffer;
}

// ---- iteration ------------------------------------------------------------------------------------------

void LPM_INTF_PathExecuteForEachOfDisk(LPM_DISK_T *pstDisk, LPM_PATH_ROUTINE_T pfnRoutine, void *pArg)
{
    // The count is asked first so that a disk without paths does not occupy a pool entry.
    if (pstDisk == nullptr || pfnRoutine == nullptr || LPM_INTF_PathsGetCountOfDisk(pstDisk) == 0) {
        return;
    }
    LPM_PATH_MEM_T *pstEntry = LPM_INTF_PathMemGet();
    if (pstEntry == nullptr) {
        LPM_PATH_LOG(KLS_LOG_ERROR, "look memory for all paths fail");
        return;
    }
    if (pstEntry->ppstBuffer == nullptr) {
        LPM_INTF_PathMemPut(pstEntry);
        LPM_PATH_LOG(KLS_LOG_ERROR, "Allocate path memory fail");
        return;
    }
    LPM_PATH_T **ppstPaths = pstEntry->ppstBuffer;
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    LPM_INTF_PathsLookupOfDisk(pstDisk, ppstPaths, LPM_MAX_PATH_IN_SET, &uiCount, &stRef);
    // Results of the routine are dropped here, so one failing path does not keep the routine from
    // the others. Slots are cleared before the entry goes back, which leaves no stale pointers to
    // the next taker.
    for (uint32_t i = 0; i < uiCount; ++i) {
        (void)pfnRoutine(ppstPaths[i], pArg);
        LPM_INTF_PathDeference(ppstPaths[i], &stRef);
        ppstPaths[i] = nullptr;
    }
    LPM_INTF_PathMemPut(pstEntry);
}

// Differs from LPM_INTF_PathExecuteForEachOfDisk in that the first failure stops further calls and
// is returned.
MPI_RESULT_E LPM_INTF_PathExecuteForEachOfDevice(LPM_DISK_T *pstDisk, LPM_PATH_ROUTINE_T pfnRoutine, void *pArg)
{
    if (pstDisk == nullptr || pfnRoutine == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    return ExecuteOnSnapshot(pstDisk, LPM_INTF_PathsLookupOfDisk, pfnRoutine, pArg);
}

MPI_RESULT_E LPM_INTF_PathExecuteForEachInPathSet(LPM_DISK_T *pstDisk, LPM_PATH_ROUTINE_T pfnRoutine, void *pArg)
{
    if (pstDisk == nullptr || pfnRoutine == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    return ExecuteOnSnapshot(pstDisk, LPM_INTF_PathsLookupInPathSet, pfnRoutine, pArg);
}

// ---- power plane ids -------------------------------------------------------------------------------------

void LPM_SetPathesPowerPlaneIdByPhyPath(LPM_PATH_T **ppstPaths, uint32_t uiCount, uint32_t uiPowerPlaneId)
{
    for (uint32_t i = 0; i < uiCount; ++i) {
        LPM_PATH_T *pstPath = ppstPaths[i];
        if (pstPath == nullptr) {
            continue;
        }
        // Each path is locked on its own, so the new id appears path by path and not for all at
        // once.
        MPI_SpinLockEnter(&pstPath->stPathLock);
        if (pstPath->uiPowerPlaneId != uiPowerPlaneId) {
            pstPath->uiPowerPlaneId = uiPowerPlaneId;
        }
        MPI_SpinLockLeave(&pstPath->stPathLock);
    }
}

// Looks up the paths with this physical path id over all disks and stores the power plane id in
// them. Afterwards the redundancy task is set to run after LPM_REDUNDANCY_CHECK_DELAY_MS; without
// disks or memory this step is not reached.
MPI_RESULT_E INTF_LPM_UpdatePathPowerPlaneIdByPhypath(uint32_t uiPhyPathId, uint32_t uiPowerPlaneId)
{
    const uint32_t uiDisks = LPM_INTF_DisksGetAllCount();
    if (uiDisks == 0) {
        LPM_PATH_LOG(KLS_LOG_WARN, "No path to all disks");
        return MPI_RET_OK;
    }
    // Room for one path per disk: 3 disks give 24 bytes with 8-byte pointers. The lookup gets the
    // same uiDisks as its room, so disks added after the count cannot make it write past the
    // array.
    const uint32_t uiBytes = uiDisks * static_cast<uint32_t>(sizeof(LPM_PATH_T *));
    auto **ppstPaths = static_cast<LPM_PATH_T **>(MPI_ZMemAlloc(uiBytes, kh::GFP_KERNEL));
    if (ppstPaths == nullptr) {
        LPM_PATH_LOG(KLS_LOG_ERROR, "Allocate memory for lookuping pathes fail");
        return MPI_RET_NO_MEMORY;
    }
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    LPM_INTF_PathsLookupById(uiPhyPathId, ppstPaths, uiDisks, &uiCount, &stRef);
    LPM_PATH_LOG(KLS_LOG_DEBUG, "get {%u} paths of all disks with path id {%u}.", uiCount, uiPhyPathId);
    LPM_SetPathesPowerPlaneIdByPhyPath(ppstPaths, uiCount, uiPowerPlaneId);
    for (uint32_t i = 0; i < uiCount; ++i) {
        LPM_INTF_PathDeference(ppstPaths[i], &stRef);
    }
    MPI_MemFree(ppstPaths, uiBytes);
    (void)LPM_INTF_PingSetTaskTimeCount(LPM_PING_TASK_REDUNDANCY, LPM_REDUNDANCY_CHECK_DELAY_MS);
    return MPI_RET_OK;
}

// ---- selection over disks --------------------------------------------------------------------------------

LPM_PATH_T *LPM_SelectPathByPriority(uint32_t uiCount, LPM_DISK_T **ppstDisks, uint32_t uiPriority,
                                     MPI_REF_T *pstRef)
{
    // Array order decides between disks of equal priority. A matching disk that yields no path
    // does not end the search; the next one is tried.
    for (uint32_t i = 0; i < uiCount; ++i) {
        LPM_DISK_T *pstDisk = ppstDisks[i];
        if (pstDisk == nullptr || LPM_INTF_DiskIsUnUseful(pstDisk) || LPM_INTF_GetDiskPriority(pstDisk) != uiPriority) {
            continue;
        }
        LPM_PATH_T *pstPath = INTF_LPM_LbSelectOneUseablePath(pstDisk, pstRef);
        if (pstPath != nullptr) {
            return pstPath;
        }
    }
    return nullptr;
}

// Same walk as LPM_SelectPathByPriority, but without regard to disk priority and with the
// selection of abnormal paths.
LPM_PATH_T *LPM_SelectAbnormalPath(uint32_t uiCount, LPM_DISK_T **ppstDisks, MPI_REF_T *pstRef)
{
    for (uint32_t i = 0; i < uiCount; ++i) {
        LPM_DISK_T *pstDisk = ppstDisks[i];
        if (pstDisk == nullptr || LPM_INTF_DiskIsUnUseful(pstDisk)) {
            continue;
        }
        LPM_PATH_T *pstPath = INTF_LPM_LbSelectOneAbnormalPath(pstDisk, pstRef);
        if (pstPath != nullptr) {
            return pstPath;
        }
    }
    return nullptr;
}

// Uses one reference record for the whole array, so the disks must have been taken with that
// record.
void LPM_ReleaseDiskResoure(uint32_t uiCount, LPM_DISK_T **ppstDisks, MPI_REF_T *pstRef)
{
    for (uint32_t i = 0; i < uiCount; ++i) {
        LPM_INTF_DiskDeference(ppstDisks[i], pstRef);
    }
}
