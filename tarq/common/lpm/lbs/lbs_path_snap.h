// The disk's path set as selectors read it without the disk's lock: a copy made by the rebuild
// under the write lock and published by swapping one pointer. A selector reads it inside the
// selectors' gate; the copy it replaced is freed, and the paths only it named may go away, once
// every selector that could still hold it has left the gate.
#ifndef LBS_PATH_SNAP_H
#define LBS_PATH_SNAP_H

#include <atomic>
#include <cstdint>

#include "lpm_topology.h"

struct LBS_PATH_SNAP_T {
    uint32_t uiNum;
    uint32_t uiBytes;  // of the whole allocation, members included
    // uiNum member pointers follow, in path-set order.
};

inline LPM_PATH_T *const *LBS_SnapPaths(const LBS_PATH_SNAP_T *pstSnap)
{
    return reinterpret_cast<LPM_PATH_T *const *>(pstSnap + 1);
}

inline std::atomic_ref<LBS_PATH_SNAP_T *> LBS_DiskSnap(LPM_DISK_T *pstDisk)
{
    return std::atomic_ref<LBS_PATH_SNAP_T *>(pstDisk->pstPathSnap);
}

// Under the disk's write lock: publishes a copy of the path set as it stands and returns the copy
// it replaced (null when there was none). Without memory the disk gets no copy and its selectors
// take the lock.
LBS_PATH_SNAP_T *LBS_PathSnapPublish(LPM_DISK_T *pstDisk);
// Outside the disk's lock, after a publish: waits until no selector can hold pstOld, then puts
// right a current path that is no longer in the set and frees pstOld.
void LBS_PathSnapRetire(LPM_DISK_T *pstDisk, LBS_PATH_SNAP_T *pstOld);
// Publishes the path set as it stands (taking the write lock) and retires the old copy.
void LBS_PathSnapRefresh(LPM_DISK_T *pstDisk);

#endif
