// "min-queue-depth": choose the path-set member with the fewest commands in flight, judged first
// by the physical paths (all LUNs behind a port) and then by the logical paths.
#include "lbs_log.h"
#include "lbs_policy.h"
#include "lpm_inflight.h"

namespace {

constexpr uint32_t kFileNo = 62;

// A metric of a member; false when it cannot be read (a physical metric without physical path).
typedef bool (*LBS_MQD_METRIC_T)(const LPM_PATH_T *pstPath, int64_t *plValue);

bool LBS_MQD_GetPhyPathIoCount(const LPM_PATH_T *pstPath, int64_t *plValue)
{
    LPM_PHYPATH_T *pstPhy = pstPath->pstPhyPath;
    if (pstPhy == nullptr) {
        return false;
    }
    *plValue = LPM_PhyPathInFlightIo(pstPhy);
    return true;
}

bool LBS_MQD_GetPhyPathBlkSize(const LPM_PATH_T *pstPath, int64_t *plValue)
{
    LPM_PHYPATH_T *pstPhy = pstPath->pstPhyPath;
    if (pstPhy == nullptr) {
        return false;
    }
    *plValue = LPM_PhyPathInFlightBytes(pstPhy);
    return true;
}

bool LBS_MQD_GetLogicPathIoCount(const LPM_PATH_T *pstPath, int64_t *plValue)
{
    *plValue = LPM_PathInFlightIo(pstPath);
    return true;
}

bool LBS_MQD_GetLogicPathBlkSize(const LPM_PATH_T *pstPath, int64_t *plValue)
{
    *plValue = LPM_PathInFlightBytes(pstPath);
    return true;
}

// One pass from uiStart over all members. Values are compared as unsigned after sign widening,
// so a negative count loses to every count of zero or more and -1 never wins.
LPM_PATH_T *LBS_MQD_SelectWithFilter(const LBS_PATH_VIEW_T &stView, LPM_PRIVATE_CMD_T *pstCtx,
                                     LBS_PATH_FILTER_T pfnFilter, uint32_t uiStart,
                                     LBS_MQD_METRIC_T pfnMetric)
{
    LPM_PATH_T *pstChoice = nullptr;
    uint64_t ullMin = ~0ULL;
    uint32_t uiNum = stView.uiNum;
    for (uint32_t i = 0; i < uiNum; ++i) {
        LPM_PATH_T *pstPath = stView.ppstPaths[(uiStart + i) % uiNum];
        if (pstPath == nullptr) {
            continue;
        }
        if (pfnFilter != nullptr && pfnFilter(pstCtx, pstPath) != MPI_RET_OK) {
            continue;
        }
        int64_t lValue = 0;
        if (!pfnMetric(pstPath, &lValue)) {
            return nullptr;
        }
        if (static_cast<uint64_t>(lValue) < ullMin) {
            ullMin = static_cast<uint64_t>(lValue);
            pstChoice = pstPath;
        }
    }
    return pstChoice;
}

}  // namespace

MPI_RESULT_E LBS_MQD_PathAttach(LPM_PATH_T *) { return MPI_RET_OK; }
void LBS_MQD_PathDetach(LPM_PATH_T *) {}
MPI_RESULT_E LBS_MQD_TpgAttach(LPM_TPG_T *) { return MPI_RET_OK; }
void LBS_MQD_TpgDetach(LPM_TPG_T *) {}
MPI_RESULT_E LBS_MQD_DiskAttach(LPM_DISK_T *) { return MPI_RET_OK; }
void LBS_MQD_DiskDetach(LPM_DISK_T *) {}

MPI_RESULT_E LBS_MQD_CmdConstructor(void *pRecord)
{
    static_cast<uint64_t *>(pRecord)[2] = 0;
    return MPI_RET_OK;
}

void LBS_MQD_CmdDestructor(void *pRecord) { static_cast<uint64_t *>(pRecord)[2] = 0; }

void LBS_MQD_SelectInPathSet(LPM_DISK_T *pstDisk, LPM_PRIVATE_CMD_T *pstCtx,
                             LBS_PATH_FILTER_T pfnFilter)
{
    const LBS_PATH_VIEW_T stView = LBS_PathView(pstDisk, pstCtx);
    if (stView.uiNum == 0 || stView.uiNum > LPM_MAX_PATH_IN_SET) {
        return;
    }
    uint32_t uiStart = LBS_StartAfterPrevious(stView, pstCtx);
    // The disk's policy, not the context's, decides what is counted.
    bool bByCount = pstDisk->lb != nullptr && pstDisk->lb->uiId == LBS_ID_MIN_QUEUE_DEPTH;
    LPM_PATH_T *pstChoice = LBS_MQD_SelectWithFilter(
        stView, pstCtx, pfnFilter, uiStart,
        bByCount ? LBS_MQD_GetPhyPathIoCount : LBS_MQD_GetPhyPathBlkSize);
    if (pstChoice == nullptr) {
        pstChoice = LBS_MQD_SelectWithFilter(
            stView, pstCtx, pfnFilter, uiStart,
            bByCount ? LBS_MQD_GetLogicPathIoCount : LBS_MQD_GetLogicPathBlkSize);
    }
    if (pstChoice != nullptr) {
        pstCtx->pstPath = pstChoice;
    }
}

LBS_DRIVER_T g_lbsMinQueueDepth = {
    .uiId = LBS_ID_MIN_QUEUE_DEPTH,
    .acName = "min-queue-depth",
    .pfnPathAttach = LBS_MQD_PathAttach,
    .pfnPathDetach = LBS_MQD_PathDetach,
    .pfnTpgAttach = LBS_MQD_TpgAttach,
    .pfnTpgDetach = LBS_MQD_TpgDetach,
    .pfnDiskAttach = LBS_MQD_DiskAttach,
    .pfnDiskDetach = LBS_MQD_DiskDetach,
    .pfnSelect = LBS_MQD_SelectInPathSet,
    .pfnCmdConstructor = LBS_MQD_CmdConstructor,
    .pfnCmdDestructor = LBS_MQD_CmdDestructor,
    .stList = {nullptr, nullptr},
    .uiCountFlag = 1,
};

MPI_RESULT_E INTF_LBS_MQDInit()
{
    MPI_RESULT_E eRet = INTF_LPM_LoadBalanceDriverRegister(&g_lbsMinQueueDepth);
    if (eRet == MPI_RET_OK) {
        LBS_LOG(kFileNo, LBS_LOG_DEBUG64, "%s.", "Initialize LBS driver - min queue depth succeed");
    } else {
        LBS_LOG(kFileNo, KLS_LOG_ERROR, "%s.", "Initialize LBS driver - min queue depth fail");
    }
    return eRet;
}

void INTF_LBS_MQDFini()
{
    INTF_LPM_LoadBalanceDriverUnRegister(&g_lbsMinQueueDepth);
    LBS_LOG(kFileNo, KLS_LOG_INFO, "%s.", "Finish LBS driver - min queue depth succeed");
}
