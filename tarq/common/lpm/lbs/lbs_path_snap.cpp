// Publishing and retiring the copies of a disk's path set that selectors read without the lock.
#include "lbs_path_snap.h"

#include "lbs.h"
#include "lbs_select_gate.h"
#include "mpi.h"

LBS_PATH_SNAP_T *LBS_PathSnapPublish(LPM_DISK_T *pstDisk)
{
    uint32_t uiNum = pstDisk->uiNumInPathSet <= LPM_MAX_PATH_IN_SET ? pstDisk->uiNumInPathSet : 0;
    // Members, then room to align the cursors to a line of their own, then the processors' blocks.
    uint32_t uiBytes = static_cast<uint32_t>(sizeof(LBS_PATH_SNAP_T) + uiNum * sizeof(LPM_PATH_T *) +
                                             (MPI_PERCPU_SLOTS + 1) * sizeof(LBS_SNAP_CURSOR_T) +
                                             MPI_PERCPU_SLOTS * LBS_SnapOthersWords(uiNum) * sizeof(uint64_t));
    auto *pstNew = static_cast<LBS_PATH_SNAP_T *>(MPI_ZMemAlloc(uiBytes, kh::GFP_ATOMIC));
    if (pstNew != nullptr) {
        pstNew->uiNum = uiNum;
        pstNew->uiBytes = uiBytes;
        auto **ppstPaths = reinterpret_cast<LPM_PATH_T **>(pstNew + 1);
        for (uint32_t i = 0; i < uiNum; ++i) {
            ppstPaths[i] = pstDisk->apstPathSet[i];
        }
    }
    return LBS_DiskSnap(pstDisk).exchange(pstNew, std::memory_order_seq_cst);
}

void LBS_PathSnapRetire(LPM_DISK_T *pstDisk, LBS_PATH_SNAP_T *pstOld)
{
    if (pstOld == nullptr) {
        // Selectors read nothing without the lock, so the lock's own exclusion was enough.
        return;
    }
    LBS_GateSynchronize();
    // Selectors that still read the old copy may have named one of its paths current after the
    // rebuild set the current path; every one of them has left, so this correction stands.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    LPM_PATH_T *pstCurrent = LBS_CurrentPath(pstDisk).load(std::memory_order_relaxed);
    if (pstCurrent != nullptr && !LBS_PathInSet(pstCurrent)) {
        LBS_CurrentPath(pstDisk).store(pstDisk->uiNumInPathSet != 0 ? pstDisk->apstPathSet[0] : nullptr,
                                       std::memory_order_relaxed);
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    MPI_MemFree(pstOld, pstOld->uiBytes);
}

void LBS_PathSnapRefresh(LPM_DISK_T *pstDisk)
{
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    LBS_PATH_SNAP_T *pstOld = LBS_PathSnapPublish(pstDisk);
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    LBS_PathSnapRetire(pstDisk, pstOld);
}

void LBS_PathSnapFree(LPM_DISK_T *pstDisk)
{
    LBS_PATH_SNAP_T *pstOld = LBS_DiskSnap(pstDisk).exchange(nullptr, std::memory_order_seq_cst);
    if (pstOld != nullptr) {
        LBS_GateSynchronize();
        MPI_MemFree(pstOld, pstOld->uiBytes);
    }
}
