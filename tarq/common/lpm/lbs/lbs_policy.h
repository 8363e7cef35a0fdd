// Operations the policy files share: the round-robin and queue-depth operation sets and the start
// of a walk over the path set.
#ifndef LBS_POLICY_H
#define LBS_POLICY_H

#include "lbs.h"
#include "lbs_path_snap.h"
#include "lpm_cmd.h"

// The path set a selection reads: the published copy when it runs without the disk's lock, else
// the disk's own set (under the read lock).
struct LBS_PATH_VIEW_T {
    LPM_PATH_T *const *ppstPaths;
    uint32_t uiNum;
};

inline LBS_PATH_VIEW_T LBS_PathView(const LPM_DISK_T *pstDisk, const LPM_PRIVATE_CMD_T *pstCtx)
{
    if (pstCtx->pstPathSnap != nullptr) {
        return {LBS_SnapPaths(pstCtx->pstPathSnap), pstCtx->pstPathSnap->uiNum};
    }
    return {pstDisk->apstPathSet, pstDisk->uiNumInPathSet};
}

// The place of pstPath in the view, LPM_PATH_NOT_IN_SET when it is none. Compares pointers only:
// a path outside the copy a lock-free selection holds may already be gone.
inline uint32_t LBS_ViewIndexOf(const LBS_PATH_VIEW_T &stView, const LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr) {
        return LPM_PATH_NOT_IN_SET;
    }
    for (uint32_t i = 0; i < stView.uiNum; ++i) {
        if (stView.ppstPaths[i] == pstPath) {
            return i;
        }
    }
    return LPM_PATH_NOT_IN_SET;
}

// Chooses a path for the context's disk from its published path set, without the disk's lock,
// the current path and stream kept as the locked road keeps them; with bOneMemberAsIs a set of
// one member yields it without policy or stream. False (nothing done) when the disk has no
// published set or needs the alignment passes, which read tables only the lock keeps whole: the
// caller then takes the locked road.
bool LBS_SelectWithoutLock(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk, MPI_REF_T *pstRef,
                           bool bOneMemberAsIs);

// Inside the selectors' gate, threshold above 1: the running stream of this processor's cursor
// goes on when its member enters (true, the member in pstCtx->pstPath); the command that uses up
// its budget ends the disk's stream as well.
bool LBS_CursorStreamGoesOn(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk, LBS_SNAP_CURSOR_T *pstCursor,
                            MPI_REF_T *pstRef);
// A new stream on pstPath, a member of the copy the cursor belongs to: the cursor keeps it for the
// next threshold - 1 commands, and the disk's count and current path name it.
void LBS_CursorStreamStart(const LBS_PATH_SNAP_T *pstSnap, LPM_DISK_T *pstDisk, LBS_SNAP_CURSOR_T *pstCursor,
                           LPM_PATH_T *pstPath);

MPI_RESULT_E LBS_RR_PathAttach(LPM_PATH_T *pstPath);
void LBS_RR_PathDetach(LPM_PATH_T *pstPath);
MPI_RESULT_E LBS_RR_TpgAttach(LPM_TPG_T *pstTpg);
void LBS_RR_TpgDetach(LPM_TPG_T *pstTpg);
MPI_RESULT_E LBS_RR_DiskAttach(LPM_DISK_T *pstDisk);
void LBS_RR_DiskDetach(LPM_DISK_T *pstDisk);
MPI_RESULT_E LBS_RR_CmdConstructor(void *pRecord);
void LBS_RR_CmdDestructor(void *pRecord);
void LBS_RR_SelectInPathSet(LPM_DISK_T *pstDisk, LPM_PRIVATE_CMD_T *pstCtx,
                            LBS_PATH_FILTER_T pfnFilter);
uint8_t LBS_RR_SelectInRRPathSet(LPM_DISK_T *pstDisk, LPM_PRIVATE_CMD_T *pstCtx);

MPI_RESULT_E LBS_MQD_PathAttach(LPM_PATH_T *pstPath);
void LBS_MQD_PathDetach(LPM_PATH_T *pstPath);
MPI_RESULT_E LBS_MQD_TpgAttach(LPM_TPG_T *pstTpg);
void LBS_MQD_TpgDetach(LPM_TPG_T *pstTpg);
MPI_RESULT_E LBS_MQD_DiskAttach(LPM_DISK_T *pstDisk);
void LBS_MQD_DiskDetach(LPM_DISK_T *pstDisk);
MPI_RESULT_E LBS_MQD_CmdConstructor(void *pRecord);
void LBS_MQD_CmdDestructor(void *pRecord);
void LBS_MQD_SelectInPathSet(LPM_DISK_T *pstDisk, LPM_PRIVATE_CMD_T *pstCtx,
                             LBS_PATH_FILTER_T pfnFilter);

// One place past the previous path while it is still in the view, else 0.
uint32_t LBS_StartAfterPrevious(const LBS_PATH_VIEW_T &stView, const LPM_PRIVATE_CMD_T *pstCtx);

#endif
