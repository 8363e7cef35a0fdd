// Walking a disk's paths and the path tests that selection uses.
#ifndef LBS_WALK_H
#define LBS_WALK_H

#include "lbs.h"

// A path commands may use: active (or being checked while active) and enabled.
inline bool LBS_PathUsable(LPM_PATH_T *pstPath)
{
    uint32_t uiState = static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathState));
    return (uiState == QRV_PATH_ACTIVE || uiState == QRV_PATH_ACTIVE_CHECKING) &&
           pstPath->bIsPathEnable != 0;
}

inline uint32_t LBS_PathIoState(LPM_PATH_T *pstPath)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathIoState));
}

inline bool LBS_IoGood(uint32_t uiIo)
{
    return uiIo == QRV_PATH_IO_NORMAL || uiIo == QRV_PATH_IO_FAILBACK;
}

// Walks the disk's paths: TPGs in list order, each TPG's paths under its spin lock. The visitor
// returns false to stop the walk.
template <typename F>
void LBS_ForEachPath(LPM_DISK_T *pstDisk, F &&fnVisit)
{
    for (USI_LIST_T *pt = pstDisk->stTpgList.pstNext; pt != nullptr && pt != &pstDisk->stTpgList;
         pt = pt->pstNext) {
        LPM_TPG_T *pstTpg = USI_LIST_ENTRY(pt, LPM_TPG_T, stList);
        bool bGoOn = true;
        MPI_SpinLockEnter(&pstTpg->stTpgLock);
        for (USI_LIST_T *pp = pstTpg->stPathList.pstNext; pp != nullptr && pp != &pstTpg->stPathList;
             pp = pp->pstNext) {
            if (!fnVisit(USI_LIST_ENTRY(pp, LPM_PATH_T, stTpgList))) {
                bGoOn = false;
                break;
            }
        }
        MPI_SpinLockLeave(&pstTpg->stTpgLock);
        if (!bGoOn) {
            return;
        }
    }
}

#endif
