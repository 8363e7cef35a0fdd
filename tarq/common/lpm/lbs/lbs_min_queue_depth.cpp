// "min-queue-depth": choose the path-set member with the fewest commands in flight, judged first
// by the physical paths (all LUNs behind a port) and then by the logical paths.
#include "khost/context.h"
#include "lbs_log.h"
#include "lbs_policy.h"
#include "lpm_inflight.h"

namespace {

constexpr uint32_t kFileNo = 62;

// How a selection reads the members' counts: exactly (under the disk's lock), or, without it, this
// processor's own slot exactly and the other processors' slots as it last summed them (pullOthers,
// its block of the published copy).
struct LBS_MQD_READ_T {
    bool bOwnLines;
    uint32_t uiSlot;
    const uint64_t *pullOthers;
};

// The in-flight word of a physical path's (uiKind 0) or path's (uiKind 1) direct-road slots as the
// selection reads them, member uiIndex of the view.
uint64_t LBS_MQD_SlotsWord(const LPM_INFLIGHT_T *pstInFlight, const LBS_MQD_READ_T &stRead, uint32_t uiIndex,
                           uint32_t uiKind)
{
    const LPM_INFLIGHT_SLOT_T *pstOwn = LPM_InFlightSlot(pstInFlight, stRead.uiSlot);
    std::atomic_ref<uint64_t> stOthers(const_cast<uint64_t &>(stRead.pullOthers[2 * uiIndex + uiKind]));
    return LPM_SlotIoBytes(pstOwn).load(std::memory_order_relaxed) + stOthers.load(std::memory_order_relaxed);
}

int64_t LBS_MQD_Io(int32_t iShared, const LPM_INFLIGHT_T *pstInFlight, const LBS_MQD_READ_T &stRead,
                   uint32_t uiIndex, uint32_t uiKind)
{
    if (!stRead.bOwnLines) {
        return iShared + LPM_InFlightIo(pstInFlight);
    }
    return iShared +
           static_cast<int64_t>(LBS_MQD_SlotsWord(pstInFlight, stRead, uiIndex, uiKind) & LPM_INFLIGHT_IO_MASK);
}

int64_t LBS_MQD_Bytes(int64_t llShared, const LPM_INFLIGHT_T *pstInFlight, const LBS_MQD_READ_T &stRead,
                      uint32_t uiIndex, uint32_t uiKind)
{
    if (!stRead.bOwnLines) {
        return llShared + LPM_InFlightBytes(pstInFlight);
    }
    return llShared +
           static_cast<int64_t>(LBS_MQD_SlotsWord(pstInFlight, stRead, uiIndex, uiKind) >> LPM_INFLIGHT_IO_BITS);
}

// A metric of member uiIndex; false when it cannot be read (a physical metric without physical path).
typedef bool (*LBS_MQD_METRIC_T)(const LPM_PATH_T *pstPath, const LBS_MQD_READ_T &stRead, uint32_t uiIndex,
                                 int64_t *plValue);

constexpr uint32_t kPhyWord = 0;
constexpr uint32_t kPathWord = 1;

bool LBS_MQD_GetPhyPathIoCount(const LPM_PATH_T *pstPath, const LBS_MQD_READ_T &stRead, uint32_t uiIndex,
                               int64_t *plValue)
{
    LPM_PHYPATH_T *pstPhy = pstPath->pstPhyPath;
    if (pstPhy == nullptr) {
        return false;
    }
    *plValue = LBS_MQD_Io(LBS_Counter(pstPhy->stPhyPathLBSData.stCmdIoCount).load(std::memory_order_relaxed),
                          &pstPhy->stInFlight, stRead, uiIndex, kPhyWord);
    return true;
}

bool LBS_MQD_GetPhyPathBlkSize(const LPM_PATH_T *pstPath, const LBS_MQD_READ_T &stRead, uint32_t uiIndex,
                               int64_t *plValue)
{
    LPM_PHYPATH_T *pstPhy = pstPath->pstPhyPath;
    if (pstPhy == nullptr) {
        return false;
    }
    *plValue = LBS_MQD_Bytes(LBS_Bytes(pstPhy->stPhyPathLBSData.stCmdBlockSize).load(std::memory_order_relaxed),
                             &pstPhy->stInFlight, stRead, uiIndex, kPhyWord);
    return true;
}

bool LBS_MQD_GetLogicPathIoCount(const LPM_PATH_T *pstPath, const LBS_MQD_READ_T &stRead, uint32_t uiIndex,
                                 int64_t *plValue)
{
    auto *pstMut = const_cast<LPM_PATH_T *>(pstPath);
    *plValue = LBS_MQD_Io(LBS_Counter(pstMut->stPathLBSData.stCmdIoCount).load(std::memory_order_relaxed),
                          &pstPath->stInFlight, stRead, uiIndex, kPathWord);
    return true;
}

bool LBS_MQD_GetLogicPathBlkSize(const LPM_PATH_T *pstPath, const LBS_MQD_READ_T &stRead, uint32_t uiIndex,
                                 int64_t *plValue)
{
    auto *pstMut = const_cast<LPM_PATH_T *>(pstPath);
    *plValue = LBS_MQD_Bytes(LBS_Bytes(pstMut->stPathLBSData.stCmdBlockSize).load(std::memory_order_relaxed),
                             &pstPath->stInFlight, stRead, uiIndex, kPathWord);
    return true;
}

void LBS_MQD_StoreOthers(uint64_t *pullWord, const LPM_INFLIGHT_T *pstInFlight, uint32_t uiSlot)
{
    std::atomic_ref<uint64_t>(*pullWord).store(LPM_InFlightOthers(pstInFlight, uiSlot), std::memory_order_relaxed);
}

// How this selection reads the counts; without the lock, sums the other processors' slots of
// every member again when this processor's turn has come.
LBS_MQD_READ_T LBS_MQD_ReadMode(const LBS_PATH_VIEW_T &stView, const LPM_PRIVATE_CMD_T *pstCtx)
{
    const LBS_PATH_SNAP_T *pstSnap = pstCtx->pstPathSnap;
    if (pstSnap == nullptr) {
        return {false, 0, nullptr};
    }
    uint32_t uiSlot = kh::smp_processor_id() % LPM_INFLIGHT_SLOTS;
    uint64_t *pullOthers = LBS_SnapOthers(pstSnap, uiSlot);
    LBS_MQD_READ_T stRead{true, uiSlot, pullOthers};
    std::atomic_ref<uint32_t> stSince(LBS_SnapCursor(pstSnap, uiSlot)->uiSinceRefresh);
    uint32_t uiSince = stSince.load(std::memory_order_relaxed);
    if (uiSince != 0) {
        stSince.store(uiSince + 1 < LBS_SNAP_REFRESH_EVERY ? uiSince + 1 : 0, std::memory_order_relaxed);
        return stRead;
    }
    // The paths' own counts decide only when a member has no physical path; otherwise they are
    // left unread, so other processors' slots of them are not taken from their owners.
    bool bPathPass = false;
    for (uint32_t i = 0; i < stView.uiNum; ++i) {
        LPM_PATH_T *pstPath = stView.ppstPaths[i];
        if (pstPath == nullptr) {
            continue;
        }
        if (pstPath->pstPhyPath != nullptr) {
            LBS_MQD_StoreOthers(&pullOthers[2 * i + kPhyWord], &pstPath->pstPhyPath->stInFlight, uiSlot);
        } else {
            bPathPass = true;
        }
    }
    for (uint32_t i = 0; bPathPass && i < stView.uiNum; ++i) {
        LPM_PATH_T *pstPath = stView.ppstPaths[i];
        if (pstPath != nullptr) {
            LBS_MQD_StoreOthers(&pullOthers[2 * i + kPathWord], &pstPath->stInFlight, uiSlot);
        }
    }
    stSince.store(1, std::memory_order_relaxed);
    return stRead;
}

// One pass from uiStart over all members. Values are compared as unsigned after sign widening,
// so a negative count loses to every count of zero or more and -1 never wins.
// The metric is a template argument so that it is inlined into the walk.
template <LBS_MQD_METRIC_T pfnMetric>
LPM_PATH_T *LBS_MQD_SelectWithFilter(const LBS_PATH_VIEW_T &stView, LPM_PRIVATE_CMD_T *pstCtx,
                                     LBS_PATH_FILTER_T pfnFilter, uint32_t uiStart, const LBS_MQD_READ_T &stRead)
{
    LPM_PATH_T *pstChoice = nullptr;
    uint64_t ullMin = ~0ULL;
    uint32_t uiNum = stView.uiNum;
    uint32_t uiIndex = uiStart;
    for (uint32_t i = 0; i < uiNum; ++i, uiIndex = uiIndex + 1 < uiNum ? uiIndex + 1 : 0) {
        LPM_PATH_T *pstPath = stView.ppstPaths[uiIndex];
        if (pstPath == nullptr) {
            continue;
        }
        if (pfnFilter != nullptr && pfnFilter(pstCtx, pstPath) != MPI_RET_OK) {
            continue;
        }
        int64_t lValue = 0;
        if (!pfnMetric(pstPath, stRead, uiIndex, &lValue)) {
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
    const LBS_MQD_READ_T stRead = LBS_MQD_ReadMode(stView, pstCtx);
    // The disk's policy, not the context's, decides what is counted.
    bool bByCount = pstDisk->lb != nullptr && pstDisk->lb->uiId == LBS_ID_MIN_QUEUE_DEPTH;
    LPM_PATH_T *pstChoice =
        bByCount ? LBS_MQD_SelectWithFilter<LBS_MQD_GetPhyPathIoCount>(stView, pstCtx, pfnFilter, uiStart, stRead)
                 : LBS_MQD_SelectWithFilter<LBS_MQD_GetPhyPathBlkSize>(stView, pstCtx, pfnFilter, uiStart, stRead);
    if (pstChoice == nullptr) {
        pstChoice =
            bByCount
                ? LBS_MQD_SelectWithFilter<LBS_MQD_GetLogicPathIoCount>(stView, pstCtx, pfnFilter, uiStart, stRead)
                : LBS_MQD_SelectWithFilter<LBS_MQD_GetLogicPathBlkSize>(stView, pstCtx, pfnFilter, uiStart, stRead);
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
