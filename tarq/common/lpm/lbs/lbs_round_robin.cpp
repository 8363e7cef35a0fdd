// "round-robin": choose the path-set member one place past the disk's previous choice, or the
// first one after it that the filter accepts.
#include "lbs_policy.h"
#include "lbs_log.h"

namespace {

constexpr uint32_t kFileNo = 61;

}  // namespace

// The policy keeps nothing per path, group or disk, so these hooks have no work; the rr-pathset
// record shares them.
MPI_RESULT_E LBS_RR_PathAttach(LPM_PATH_T *) { return MPI_RET_OK; }
void LBS_RR_PathDetach(LPM_PATH_T *) {}
MPI_RESULT_E LBS_RR_TpgAttach(LPM_TPG_T *) { return MPI_RET_OK; }
void LBS_RR_TpgDetach(LPM_TPG_T *) {}
MPI_RESULT_E LBS_RR_DiskAttach(LPM_DISK_T *) { return MPI_RET_OK; }
void LBS_RR_DiskDetach(LPM_DISK_T *) {}

// Clears the third 64-bit word, bytes 16 to 23, so the record must be at least 24 bytes long.
MPI_RESULT_E LBS_RR_CmdConstructor(void *pRecord)
{
    static_cast<uint64_t *>(pRecord)[2] = 0;
    return MPI_RET_OK;
}

void LBS_RR_CmdDestructor(void *pRecord) { static_cast<uint64_t *>(pRecord)[2] = 0; }

// Where a walk over the path set starts: one past the previous path while it is still a member.
uint32_t LBS_StartAfterPrevious(const LBS_PATH_VIEW_T &stView, const LPM_PRIVATE_CMD_T *pstCtx)
{
    uint32_t uiIndex = LBS_ViewIndexOf(stView, pstCtx->pstPrevPath);
    // With three paths and the previous one at place 2, (2 + 1) % 3 gives 0. An empty view never
    // reaches the modulo, since no path is found in it.
    return uiIndex == LPM_PATH_NOT_IN_SET ? 0 : (uiIndex + 1) % stView.uiNum;
}

// Leaves pstCtx->pstPath untouched when nothing fits. It keeps no cursor of its own: the turn
// moves on only because pstPrevPath names the last choice.
void LBS_RR_SelectInPathSet(LPM_DISK_T *pstDisk, LPM_PRIVATE_CMD_T *pstCtx,
                            LBS_PATH_FILTER_T pfnFilter)
{
    const LBS_PATH_VIEW_T stView = LBS_PathView(pstDisk, pstCtx);
    uint32_t uiNum = stView.uiNum;
    if (uiNum == 0 || uiNum > LPM_MAX_PATH_IN_SET) {
        return;
    }
    uint32_t uiStart = LBS_StartAfterPrevious(stView, pstCtx);
    if (pfnFilter == nullptr) {
        // Without a filter there is no walk: an empty slot at the start place means no choice.
        if (stView.ppstPaths[uiStart] != nullptr) {
            pstCtx->pstPath = stView.ppstPaths[uiStart];
        }
        return;
    }
    // Tries each place once, with the previous path last, so that path is taken again only when
    // the others are refused. With four paths and the previous one at place 1, the order is 2, 3,
    // 0, 1.
    for (uint32_t i = 0; i < uiNum; ++i) {
        LPM_PATH_T *pstPath = stView.ppstPaths[(uiStart + i) % uiNum];
        if (pstPath != nullptr && pfnFilter(pstCtx, pstPath) == MPI_RET_OK) {
            pstCtx->pstPath = pstPath;
            return;
        }
    }
}

// The null links in stList tell the registry that this record is not registered yet.
LBS_DRIVER_T g_lbsRoundRobin = {
    .uiId = LBS_ID_ROUND_ROBIN,
    .acName = "round-robin",
    .pfnPathAttach = LBS_RR_PathAttach,
    .pfnPathDetach = LBS_RR_PathDetach,
    .pfnTpgAttach = LBS_RR_TpgAttach,
    .pfnTpgDetach = LBS_RR_TpgDetach,
    .pfnDiskAttach = LBS_RR_DiskAttach,
    .pfnDiskDetach = LBS_RR_DiskDetach,
    .pfnSelect = LBS_RR_SelectInPathSet,
    .pfnCmdConstructor = LBS_RR_CmdConstructor,
    .pfnCmdDestructor = LBS_RR_CmdDestructor,
    .stList = {nullptr, nullptr},
    .uiCountFlag = 0,
};

MPI_RESULT_E INTF_LBS_RRInit()
{
    MPI_RESULT_E eRet = INTF_LPM_LoadBalanceDriverRegister(&g_lbsRoundRobin);
    if (eRet == MPI_RET_OK) {
        LBS_LOG(kFileNo, LBS_LOG_DEBUG64, "%s.", "Initialize LBS driver - round robin succeed");
    } else {
        LBS_LOG(kFileNo, KLS_LOG_ERROR, "%s.", "Initialize LBS driver - round robin fail");
    }
    return eRet;
}

void INTF_LBS_RRFini()
{
    INTF_LPM_LoadBalanceDriverUnRegister(&g_lbsRoundRobin);
    LBS_LOG(kFileNo, KLS_LOG_INFO, "%s.", "Finish LBS driver - round robin succeed");
}
