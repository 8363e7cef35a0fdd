// Per-command load balancing of a disk's commands: the stream rule (a policy choice is kept for
// the next threshold - 1 commands), the alignment passes that send an I/O to the controller and
// processor owning its data, the policy choice, and the in-flight counting from start to end.
#include "khost/context.h"
#include "lbs_log.h"
#include "lbs_policy.h"
#include "lbs_select_gate.h"
#include "vlm_cmd.h"

namespace {

constexpr uint32_t kFileNo = 64;

std::atomic_ref<uint64_t> LBS_StreamRemain(LPM_ALIGN_STREAM_T &stEntry)
{
    return std::atomic_ref<uint64_t>(stEntry.ullRemain);
}

std::atomic_ref<uint32_t> LBS_StreamIndex(LPM_ALIGN_STREAM_T &stEntry)
{
    return std::atomic_ref<uint32_t>(stEntry.uiPathSetIndex);
}

// The running stream of the disk goes on: count not 0 and, widened with its sign, below the
// threshold (so a count of -1 after a threshold of 0 never starts one).
bool LBS_StreamRunning(LPM_DISK_T *pstDisk, int32_t *piCount)
{
    int32_t iCount = LBS_Counter(pstDisk->stLBStreamCount).load(std::memory_order_relaxed);
    *piCount = iCount;
    return iCount != 0 &&
           pstDisk->ulLBStreamThreshold > static_cast<uint64_t>(static_cast<int64_t>(iCount));
}

// A new stream's count: stored only on a change, since with a threshold of 1 every selection
// stores the same 0 and selectors on other processors would keep taking the disk's line away.
void LBS_StartStream(LPM_DISK_T *pstDisk, uint64_t ullThreshold)
{
    int32_t iCount = static_cast<int32_t>(ullThreshold - 1);
    if (LBS_Counter(pstDisk->stLBStreamCount).load(std::memory_order_relaxed) != iCount) {
        LBS_Counter(pstDisk->stLBStreamCount).store(iCount, std::memory_order_relaxed);
    }
}

// The running stream's path: the current path while it is a member of the view and enters.
LPM_PATH_T *LBS_StreamPath(LPM_DISK_T *pstDisk, const LBS_PATH_VIEW_T &stView, MPI_REF_T *pstRef)
{
    int32_t iCount = 0;
    if (!LBS_StreamRunning(pstDisk, &iCount)) {
        return nullptr;
    }
    LPM_PATH_T *pstCurrent = LBS_CurrentPath(pstDisk).load(std::memory_order_relaxed);
    if (LBS_ViewIndexOf(stView, pstCurrent) == LPM_PATH_NOT_IN_SET || !LBS_EnterPath(pstCurrent, pstRef)) {
        return nullptr;
    }
    LBS_Counter(pstDisk->stLBStreamCount).fetch_sub(1, std::memory_order_relaxed);
    return pstCurrent;
}

// The policies whose choice reads the path set only through LBS_PathView; any other one may read
// the disk's own set, which only the lock keeps whole.
bool LBS_ReadsPathView(const LBS_DRIVER_T *pstPolicy)
{
    return pstPolicy != nullptr && (pstPolicy->uiId == LBS_ID_ROUND_ROBIN ||
                                    pstPolicy->uiId == LBS_ID_MIN_QUEUE_DEPTH || pstPolicy->uiId == LBS_ID_MIN_TASK);
}

// Chooses through the disk's policy and enters the choice; a choice whose removal has begun
// counts as no selection.
void LBS_PolicyChoose(LPM_DISK_T *pstDisk, LPM_PRIVATE_CMD_T *pstCtx, LBS_PATH_FILTER_T pfnFilter)
{
    LBS_DRIVER_T *pstPolicy = pstDisk->lb;
    if (pstPolicy == nullptr || pstPolicy->pfnSelect == nullptr) {
        return;
    }
    pstPolicy->pfnSelect(pstDisk, pstCtx, pfnFilter);
}

// Without the disk's lock: this processor's stream goes on, or the policy walks on from this
// processor's previous choice, both kept in the published copy, so the disk's current path and
// stream count are not written by every selection.
void LBS_CursorLoadBalance(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk, MPI_REF_T *pstRef)
{
    LBS_SNAP_CURSOR_T *pstCursor = LBS_SnapCursor(pstCtx->pstPathSnap, kh::smp_processor_id());
    if (pstDisk->ulLBStreamThreshold > 1 && LBS_CursorStreamGoesOn(pstCtx, pstDisk, pstCursor, pstRef)) {
        return;
    }
    std::atomic_ref<LPM_PATH_T *> stPrev(pstCursor->pstPrev);
    std::atomic_ref<LPM_PATH_T *> stSeen(pstCursor->pstDiskSeen);
    LPM_PATH_T *pstDiskCurrent = LBS_CurrentPath(pstDisk).load(std::memory_order_relaxed);
    bool bFollowDisk = stSeen.load(std::memory_order_relaxed) != pstDiskCurrent;
    pstCtx->pstPrevPath = bFollowDisk ? pstDiskCurrent : stPrev.load(std::memory_order_relaxed);
    pstCtx->pstPath = nullptr;
    LBS_PolicyChoose(pstDisk, pstCtx, nullptr);
    if (pstCtx->pstPath != nullptr && !LBS_EnterPath(pstCtx->pstPath, pstRef)) {
        pstCtx->pstPath = nullptr;
    }
    if (pstCtx->pstPath == nullptr) {
        LBS_SetCurrentPath(pstDisk, nullptr);
        return;
    }
    LBS_StartStream(pstDisk, pstDisk->ulLBStreamThreshold);
    stPrev.store(pstCtx->pstPath, std::memory_order_relaxed);
    if (bFollowDisk) {
        stSeen.store(pstDiskCurrent, std::memory_order_relaxed);
    }
    if (pstDiskCurrent == nullptr) {
        // A disk without a current path gets one, as a locked selection would name it.
        LBS_SetCurrentPath(pstDisk, pstCtx->pstPath);
    }
    LBS_CursorStreamStart(pstCtx->pstPathSnap, pstDisk, pstCursor, pstCtx->pstPath);
}

void LPM_CommonLoadBalanceWithCheckStream(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk,
                                          MPI_REF_T *pstRef)
{
    if (pstCtx->pstPathSnap != nullptr) {
        LBS_CursorLoadBalance(pstCtx, pstDisk, pstRef);
        return;
    }
    LPM_PATH_T *pstStream = LBS_StreamPath(pstDisk, LBS_PathView(pstDisk, pstCtx), pstRef);
    if (pstStream != nullptr) {
        pstCtx->pstPath = pstStream;
        return;
    }
    pstCtx->pstPrevPath = LBS_CurrentPath(pstDisk).load(std::memory_order_relaxed);
    pstCtx->pstPath = nullptr;
    LBS_PolicyChoose(pstDisk, pstCtx, nullptr);
    if (pstCtx->pstPath != nullptr) {
        if (LBS_EnterPath(pstCtx->pstPath, pstRef)) {
            LBS_StartStream(pstDisk, pstDisk->ulLBStreamThreshold);
        } else {
            pstCtx->pstPath = nullptr;
        }
    }
    LBS_SetCurrentPath(pstDisk, pstCtx->pstPath);
}

// The stream of one alignment key: the path the entry names (re-checked against the path set,
// since racing selectors write entries without a lock) is kept while the entry has commands left.
void LPM_LbGetStreamThresholdAlignmentPath(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk,
                                           LPM_ALIGN_STREAM_T &stEntry, MPI_REF_T *pstRef)
{
    pstCtx->pstPrevPath = nullptr;
    uint32_t uiIndex = LBS_StreamIndex(stEntry).load(std::memory_order_relaxed);
    uint32_t uiNum = pstDisk->uiNumInPathSet;
    if (uiIndex == LPM_ALIGN_NO_INDEX || uiIndex >= uiNum || uiIndex >= LPM_MAX_PATH_IN_SET) {
        return;
    }
    LPM_PATH_T *pstPath = pstDisk->apstPathSet[uiIndex];
    if (pstPath == nullptr || pstPath->uiPathSetIndex != uiIndex) {
        return;
    }
    pstCtx->pstPrevPath = pstPath;
    uint64_t ullThreshold = pstDisk->ulLBStreamThreshold;
    uint64_t ullRemain = LBS_StreamRemain(stEntry).load(std::memory_order_relaxed);
    if (ullRemain != 0 && ullRemain < ullThreshold && LBS_EnterPath(pstPath, pstRef)) {
        pstCtx->pstPath = pstPath;
        LBS_StreamRemain(stEntry).fetch_sub(1, std::memory_order_relaxed);
    }
    int32_t iCount = 0;
    if (LBS_StreamRunning(pstDisk, &iCount)) {
        LBS_Counter(pstDisk->stLBStreamCount).fetch_sub(1, std::memory_order_relaxed);
    } else {
        LBS_Counter(pstDisk->stLBStreamCount)
            .store(static_cast<int32_t>(ullThreshold - 1), std::memory_order_relaxed);
    }
}

MPI_RESULT_E LPM_FilterPathByAlignment(LPM_PRIVATE_CMD_T *pstCtx, LPM_PATH_T *pstPath)
{
    return INTF_LPM_FilterAlignmentPath(pstCtx, pstPath);
}

MPI_RESULT_E LPM_FilterPathBySemiAlignment(LPM_PRIVATE_CMD_T *pstCtx, LPM_PATH_T *pstPath)
{
    if (pstCtx->usTpgKey > LPM_MAX_TPG_ID) {
        return MPI_RET_FAIL;
    }
    return LBS_PathTpgId(pstPath) == pstCtx->usTpgKey ? MPI_RET_OK : MPI_RET_FAIL;
}

// Shared-card disks serve a group of four TPGs from its first one.
uint16_t LBS_DiscernShardCard(LPM_DISK_T *pstDisk, uint16_t usTpgKey)
{
    return pstDisk->uiSharedCardFlag == 1 ? static_cast<uint16_t>(usTpgKey & ~3u) : usTpgKey;
}

void LPM_AlignmentLoadBalanceWithCheckStream(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk,
                                             MPI_REF_T *pstRef)
{
    LPM_DISK_ALIGN_CONTEXT_T *pstAlign = LPM_DiskAlignContext(pstDisk);
    if (pstAlign == nullptr) {
        LPM_CommonLoadBalanceWithCheckStream(pstCtx, pstDisk, pstRef);
        return;
    }
    if (INTF_LPM_GetAlignmentLevel() == 1 && pstCtx->usCpuKey < LPM_ALIGN_CPU_COUNT) {
        if (pstCtx->usTpgKey > LPM_MAX_TPG_ID) {
            if (pstCtx->pstPath == nullptr) {
                LPM_CommonLoadBalanceWithCheckStream(pstCtx, pstDisk, pstRef);
            }
            return;
        }
        LPM_LbGetStreamThresholdAlignmentPath(
            pstCtx, pstDisk, pstAlign->astAlignStream[pstCtx->usTpgKey][pstCtx->usCpuKey], pstRef);
        if (pstCtx->pstPath != nullptr) {
            return;
        }
        LBS_PolicyChoose(pstDisk, pstCtx, LPM_FilterPathByAlignment);
        INTF_LPM_StoreAlignPathStream(pstCtx, pstDisk, pstRef);
    }
    if (pstCtx->pstPath != nullptr) {
        return;
    }
    if (pstCtx->usTpgKey <= LPM_MAX_TPG_ID) {
        pstCtx->usTpgKey = LBS_DiscernShardCard(pstDisk, pstCtx->usTpgKey);
        LPM_LbGetStreamThresholdAlignmentPath(pstCtx, pstDisk,
                                              pstAlign->astSemiAlignStream[pstCtx->usTpgKey], pstRef);
        if (pstCtx->pstPath != nullptr) {
            return;
        }
        LBS_PolicyChoose(pstDisk, pstCtx, LPM_FilterPathBySemiAlignment);
        INTF_LPM_StoreSemiAlignPathStream(pstCtx, pstDisk, pstRef);
        if (pstCtx->pstPath != nullptr) {
            return;
        }
    }
    LPM_CommonLoadBalanceWithCheckStream(pstCtx, pstDisk, pstRef);
}

void LBS_CountPath(LPM_PRIVATE_CMD_T *pstCtx, int32_t iSign, uint32_t uiLen)
{
    LPM_PATH_T *pstPath = pstCtx->pstPath;
    bool bBytes = pstCtx->pstLb != nullptr && pstCtx->pstLb->uiId == LBS_ID_MIN_TASK;
    int64_t lBytes = iSign * static_cast<int64_t>(uiLen);
    LBS_Counter(pstPath->stPathLBSData.stCmdIoCount).fetch_add(iSign, std::memory_order_relaxed);
    if (bBytes) {
        LBS_Bytes(pstPath->stPathLBSData.stCmdBlockSize).fetch_add(lBytes, std::memory_order_relaxed);
    }
    LPM_PHYPATH_T *pstPhy = pstPath->pstPhyPath;
    if (pstCtx->ucPathKind == LPM_PATH_KIND_PHY && pstPhy != nullptr) {
        LBS_Counter(pstPhy->stPhyPathLBSData.stCmdIoCount).fetch_add(iSign, std::memory_order_relaxed);
        if (bBytes) {
            LBS_Bytes(pstPhy->stPhyPathLBSData.stCmdBlockSize)
                .fetch_add(lBytes, std::memory_order_relaxed);
        }
    }
}

}  // namespace

bool LBS_EnterPath(LPM_PATH_T *pstPath, MPI_REF_T *pstRef)
{
    if (MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) == 0) {
        LBS_LOG(kFileNo, KLS_LOG_WARN, "Acquire RemoveLock failed.");
        return false;
    }
    if (pstRef != nullptr) {
        MPI_Ref_GetItem(pstRef);
    }
    return true;
}

void LBS_LeavePath(LPM_PATH_T *pstPath, MPI_REF_T *pstRef)
{
    MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
    MPI_Ref_PutItem(pstRef != nullptr ? pstRef->uiSno : MPI_TRACE_NONE);
}

LPM_PATH_T *LPM_LbGetStreamThresholdPath(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef)
{
    return LBS_StreamPath(pstDisk, {pstDisk->apstPathSet, pstDisk->uiNumInPathSet}, pstRef);
}

bool LBS_SelectWithoutLock(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk, MPI_REF_T *pstRef,
                           bool bOneMemberAsIs)
{
    if (std::atomic_ref<uint8_t>(pstDisk->bAlignment).load(std::memory_order_relaxed) == 1 ||
        !LBS_ReadsPathView(pstDisk->lb)) {
        return false;
    }
    LBS_GATE_TICKET_T stTicket = LBS_GateEnter();
    const LBS_PATH_SNAP_T *pstSnap = LBS_DiskSnap(pstDisk).load(std::memory_order_seq_cst);
    if (pstSnap == nullptr) {
        LBS_GateLeave(stTicket);
        return false;
    }
    pstCtx->pstPath = nullptr;
    pstCtx->pstPathSnap = pstSnap;
    if (bOneMemberAsIs && pstSnap->uiNum == 1) {
        // One member: no policy and no stream to keep.
        LPM_PATH_T *pstOnly = LBS_SnapPaths(pstSnap)[0];
        if (LBS_EnterPath(pstOnly, pstRef)) {
            pstCtx->pstPath = pstOnly;
            LBS_SetCurrentPath(pstDisk, pstOnly);
        }
    } else {
        LPM_CommonLoadBalanceWithCheckStream(pstCtx, pstDisk, pstRef);
    }
    pstCtx->pstPathSnap = nullptr;
    LBS_GateLeave(stTicket);
    if (pstCtx->pstPath == nullptr) {
        pstCtx->ucPathKind = LPM_PATH_KIND_NONE;
    } else {
        pstCtx->ucPathKind = pstCtx->pstPath->pstPhyPath != nullptr ? LPM_PATH_KIND_PHY : LPM_PATH_KIND_LOGIC;
    }
    return true;
}

uint8_t LPM_LoadBalanceInRRPathSet(LPM_DISK_T *pstDisk, LPM_PRIVATE_CMD_T *pstCtx)
{
    pstCtx->pstPath = nullptr;
    return LBS_RR_SelectInRRPathSet(pstDisk, pstCtx);
}

uint8_t LPM_LoadBalanceInPathSet(LPM_PRIVATE_CMD_T *pstCtx, uint64_t ullOffset, LPM_DISK_T *pstDisk,
                                 MPI_REF_T *pstRef)
{
    pstCtx->pstPath = nullptr;
    if (ullOffset == LBS_NO_OFFSET || pstDisk->uiNumInPathSet < 2) {
        LPM_CommonLoadBalanceWithCheckStream(pstCtx, pstDisk, pstRef);
    } else {
        INTF_LPM_AlignmentPreviousHandle(pstCtx, pstDisk, ullOffset);
        if (pstCtx->usTpgKey == LPM_ALIGN_NO_TPG_KEY && pstCtx->usCpuKey == LPM_ALIGN_NO_CPU_KEY) {
            LPM_CommonLoadBalanceWithCheckStream(pstCtx, pstDisk, pstRef);
        } else {
            LPM_AlignmentLoadBalanceWithCheckStream(pstCtx, pstDisk, pstRef);
        }
    }
    if (pstCtx->pstPath == nullptr) {
        pstCtx->ucPathKind = LPM_PATH_KIND_NONE;
        return 0;
    }
    pstCtx->ucPathKind = pstCtx->pstPath->pstPhyPath != nullptr ? LPM_PATH_KIND_PHY : LPM_PATH_KIND_LOGIC;
    return pstCtx->ucPathKind == LPM_PATH_KIND_PHY ? 2 : 0;
}

void INTF_LPM_LoadBalanceStart(VLM_CMD_T *pstCmd, MPI_REF_T *pstRef)
{
    LPM_PRIVATE_CMD_T *pstCtx = pstCmd->pstLpmCmd;
    LPM_DISK_T *pstDisk = pstCtx->pstDisk;
    LBS_DRIVER_T *pstPolicy = pstDisk->lb;
    pstCtx->pstPath = nullptr;
    pstCtx->ucPathKind = LPM_PATH_KIND_NONE;
    uint64_t ullOffset = LBS_NO_OFFSET;

    if (pstCmd->ucPathSetMode == 1) {
        MPI_FlagReadLock(&pstDisk->stDiskRwLock);
        pstCmd->ucPathSetMode = 0;
        (void)LPM_LoadBalanceInRRPathSet(pstDisk, pstCtx);
        if (pstCtx->pstPath != nullptr && !LBS_EnterPath(pstCtx->pstPath, pstRef)) {
            pstCtx->pstPath = nullptr;
            pstCtx->ucPathKind = LPM_PATH_KIND_NONE;
        }
        LBS_SetCurrentPath(pstDisk, pstCtx->pstPath);
        MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    } else if (!LBS_SelectWithoutLock(pstCtx, pstDisk, pstRef, false)) {
        MPI_FlagReadLock(&pstDisk->stDiskRwLock);
        if (VLM_CmdIsNvme(pstCmd)) {
            ullOffset = LBS_VdsGetCmdOffset(pstDisk, pstCmd->stNvme.aucNvmeCmd, VLM_CMD_NVME_CMD_LEN);
        } else {
            ullOffset = LBS_VdsGetCmdOffset(pstDisk, pstCmd->stScsi.aucCdb, VLM_CMD_CDB_LEN);
        }
        (void)LPM_LoadBalanceInPathSet(pstCtx, ullOffset, pstDisk, pstRef);
        MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    }

    if (pstCtx->pstPath == nullptr) {
        return;
    }
    pstCtx->pstLb = pstPolicy;
    pstCtx->uiPathBind = LPM_PATH_BIND_LB;
    LBS_CountPath(pstCtx, 1, pstCmd->uiDataLen);
    LPM_INTF_FailoverSetHadActiveIO(pstDisk, 1);
}

void INTF_LPM_LoadBalanceEnd(VLM_CMD_T *pstCmd)
{
    LPM_PRIVATE_CMD_T *pstCtx = pstCmd->pstLpmCmd;
    if (pstCtx->pstPath != nullptr) {
        LBS_CountPath(pstCtx, -1, pstCmd->uiDataLen);
        MPI_DiyRemoveLockRelease(&pstCtx->pstPath->stRemoveLock);
        MPI_Ref_PutItem(pstCmd->uiRefItem);
        pstCtx->pstLb = nullptr;
        pstCtx->pstPath = nullptr;
    }
    pstCtx->ucPathKind = LPM_PATH_KIND_NONE;
}
