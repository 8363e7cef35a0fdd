// Logical paths: allocation with the reliability part, release, the LUN identity and device
// type, and the eleven path hook operations the physical path adapter calls.
#include <cstring>

#include "lpm_perf_stat.h"
#include "bal_digest.h"
#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_inflight.h"
#include "lpm_ioctl.h"
#include "lpm_reliab.h"
#include "lpm_path_enable.h"
#include "lpm_pm.h"
#include "vlm_vlun.h"

// Builds and tears down the path object and answers the questions the physical path side asks
// about it. Allocation goes in stages (object, locks, reliability part, default values), and a
// stage that fails undoes the earlier ones in reverse, so the caller gets a complete path or null.
// Several hooks walk from the path to its TPG, on to the disk and from there to the virtual LUN,
// and give a negative answer when a link is missing. The path state is an atomic, the link-down
// flag is set under stPathLock, and path counts are read under the disk's own lock.
#define LPM_PATH_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 54, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

// Entries are padded with spaces to 16 characters because LPM_PMGetPathDevType compares 16
// characters with the product id. An entry without padding would end in a terminator where the id
// has a space, and would not match. The padding also keeps "T7300" and "T7300-I" apart: they
// differ at the sixth character.
const char *const g_lpmProductQgwList[] = {
    "T7300           ",
    "T7300-I         ",
    "QGW4100         ",
};
const uint32_t g_lpmProductQgwListNum = sizeof(g_lpmProductQgwList) / sizeof(g_lpmProductQgwList[0]);

namespace {

constexpr uint32_t LPM_DEBUG_MASK_FREE = 128;

// A cache line per CPU (LPM_CpuStat).
uint32_t CpuArrayBytes()
{
    // The allocation and the release both take their size from here, and MPI_MemFree is told that
    // size, so the CPU count must be the same at both times. With 4 CPUs the array has 4 *
    // LPM_CPU_STAT_STRIDE counters of 8 bytes.
    return LPM_GetCpuNum() * LPM_CPU_STAT_STRIDE * static_cast<uint32_t>(sizeof(uint64_t));
}

// Takes the pointer by reference and clears it, so a second call, or a call for an array that was
// not allocated, does nothing.
void FreeCpuArray(uint64_t *&pullArray)
{
    if (pullArray != nullptr) {
        MPI_MemFree(pullArray, CpuArrayBytes());
        pullArray = nullptr;
    }
}

// One set (index 0 or 1) of the three per-CPU arrays: counts, delays, sizes.
MPI_RESULT_E LPM_PathAllocStaticIOBuffer(LPM_PATH_T *pstPath, uint32_t uiSet)
{
    const uint32_t uiBytes = CpuArrayBytes();
    // Same order as appullArrays below: the index i picks both the array and its message, so a
    // change to one list needs the same change in the other.
    static const char *const s_apcFail[] = {"alloc memory for PIA path Io count fail",
                                            "alloc memory for PIA path Io delay fail",
                                            "alloc memory for PIA path Io size fail"};
    uint64_t **appullArrays[] = {&pstPath->apullIoCount[uiSet], &pstPath->apullIoDelay[uiSet],
                                 &pstPath->apullIoSize[uiSet]};
    for (uint32_t i = 0; i < 3; ++i) {
        *appullArrays[i] = static_cast<uint64_t *>(MPI_ZMemAlloc(uiBytes, kh::GFP_KERNEL));
        if (*appullArrays[i] == nullptr) {
            LPM_PATH_LOG(KLS_LOG_ERROR, "%s.", s_apcFail[i]);
            // Gives back the arrays allocated before the failing one. If the sizes fail at i = 2,
            // the counts (0) and delays (1) are released, so a failed set leaves nothing behind.
            for (uint32_t j = 0; j < i; ++j) {
                FreeCpuArray(*appullArrays[j]);
            }
            return MPI_RET_NO_MEMORY;
        }
    }
    return MPI_RET_OK;
}

void LPM_PathFreeStaticIOBuffer(LPM_PATH_T *pstPath, uint32_t uiSet)
{
    FreeCpuArray(pstPath->apullIoCount[uiSet]);
    FreeCpuArray(pstPath->apullIoDelay[uiSet]);
    FreeCpuArray(pstPath->apullIoSize[uiSet]);
}

// Allocates both sets or neither. A set that fails has already released its own arrays, so after a
// failure of set 1 only set 0 is left to free.
MPI_RESULT_E LPM_PathAllocPathIOBuffer(LPM_PATH_T *pstPath)
{
    MPI_RESULT_E eRet = LPM_PathAllocStaticIOBuffer(pstPath, 0);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    eRet = LPM_PathAllocStaticIOBuffer(pstPath, 1);
    if (eRet != MPI_RET_OK) {
        LPM_PathFreeStaticIOBuffer(pstPath, 0);
    }
    return eRet;
}

// Prepares the path's three list nodes before the path is put on the lists of a TPG, a disk or a
// path set.
void SetSelfLinked(LPM_PATH_T *pstPath)
{
    USI_ListInit(&pstPath->stTpgList);
    USI_ListInit(&pstPath->stDiskList);
    USI_ListInit(&pstPath->stPathSetList);
}

// Tolerates a null path and a path without a TPG. It takes no lock and no reference, so the caller
// must keep the path, its TPG and the disk alive while it uses the result.
LPM_DISK_T *PathDisk(const LPM_PATH_T *pstPath)
{
    return (pstPath != nullptr && pstPath->pstTpg != nullptr) ? pstPath->pstTpg->pstDisk : nullptr;
}

}  // namespace

// ---- reliability part -------------------------------------------------------------------------------

MPI_RESULT_E LPM_INTF_ReliabilityPathAttachAlloc(LPM_PATH_T *pstPath)
{
    if (MPI_SpinLockInitialize(&pstPath->stPathReliabilityData.stLock) != MPI_RET_OK ||
        MPI_SpinLockInitialize(&pstPath->stStatLock) != MPI_RET_OK) {
        LPM_PATH_LOG(KLS_LOG_ERROR, "init spinlock fail.");
        return MPI_RET_FAIL;
    }
    // The last step here that can fail. The plain defaults come after it, so no error return has
    // to undo them.
    MPI_RESULT_E eRet = LPM_PathAllocPathIOBuffer(pstPath);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    std::memset(pstPath->stPathReliabilityData.aullWords, 0,
                sizeof(pstPath->stPathReliabilityData.aullWords));
    std::memset(pstPath->aucReliabilityStat, 0, sizeof(pstPath->aucReliabilityStat));
    // The third member starts at the largest 64-bit value, not at zero, so clearing the array with
    // memset like the two areas above would not give the same start.
    for (LPM_DELAY_STAT_T &stStat : pstPath->astLatencyStat) {
        stStat = {0, 0, ~0ULL};
    }
    pstPath->ullLatencyStatEnd = 0;
    // Writing the terminator into the first byte is enough to make a description read as an empty
    // string.
    pstPath->szBoardDesc[0] = '\0';
    pstPath->szPortDesc[0] = '\0';
    pstPath->szFrameIdDesc[0] = '\0';
    pstPath->szPortLocationDesc[0] = '\0';
    pstPath->lTimeoutCountResetInterval = LPM_PATH_TIMEOUT_COUNT_RESET_MS;
    // The fail-back time is sampled from the setting at allocation and stored in the path.
    pstPath->iPathAtFaibackingTime = static_cast<int32_t>(LPM_GetPathFailBackTime());
    LPM_PATH_RELIABILITY_DATA_T &stRel = pstPath->stPathReliabilityData;
    (void)MPI_AtomicInitialize(&stRel.stCmdSuccessCount);
    (void)MPI_AtomicInitialize(&stRel.stCmdBusyCount);
    (void)MPI_AtomicInitialize(&stRel.stCmdTimeoutCount);
    (void)MPI_AtomicInitialize(&stRel.stCmdUnknownErrorCount);
    (void)MPI_AtomicInitialize(&stRel.stCmdFifthCount);
    (void)MPI_AtomicInitialize(&pstPath->stPathIoState);
    MPI_AtomicSet(&pstPath->stPathIoState, QRV_PATH_IO_NORMAL);
    stRel.uiFurtherCount = 0;
    return MPI_RET_OK;
}

void LPM_INTF_ReliabilityPathDetachFree(LPM_PATH_T *pstPath)
{
    // Clears the six array pointers as it frees them, so a repeated call is harmless. No I/O may
    // still be counting into the arrays at this point.
    LPM_PathFreeStaticIOBuffer(pstPath, 0);
    LPM_PathFreeStaticIOBuffer(pstPath, 1);
}

// ---- allocation and release ---------------------------------------------------------------------------

LPM_PATH_T *LPM_INTF_PMPathHookAlloc()
{
    LPM_PATH_LOG(KLS_LOG_DEBUG, "(LPM_EVENT) LPM allocate a new path for PIA");
    auto *pstPath = static_cast<LPM_PATH_T *>(MPI_ZMemAlloc(sizeof(LPM_PATH_T), kh::GFP_KERNEL));
    if (pstPath == nullptr) {
        LPM_PATH_LOG(KLS_LOG_ERROR, "alloc memory for PIA path fail.");
        return nullptr;
    }
    if (MPI_SpinLockInitialize(&pstPath->stPerf.stLock) != MPI_RET_OK) {
        LPM_PATH_LOG(KLS_LOG_ERROR, "init spinlock fail.");
        MPI_MemFree(pstPath, sizeof(LPM_PATH_T));
        return nullptr;
    }
    (void)LPM_ReliabilityPerfStatInit(&pstPath->stPerfStat);
    if (MPI_DiyRemoveLockInitPercpu(&pstPath->stRemoveLock) != MPI_RET_OK) {
        LPM_PATH_LOG(KLS_LOG_ERROR, "init remove lock fail.");
        MPI_SpinLockDestroy(&pstPath->stPerf.stLock);
        MPI_MemFree(pstPath, sizeof(LPM_PATH_T));
        return nullptr;
    }
    // From here on a failure branch has several things to undo, newest first. When the reliability
    // part fails, that is the path lock, the remove lock, the performance lock and then the
    // memory. A new step that can fail needs its undo in the branches of the steps after it.
    if (MPI_SpinLockRankedInitialize(&pstPath->stPathLock, LPM_LOCK_RANK_PATH) != MPI_RET_OK) {
        LPM_PATH_LOG(KLS_LOG_ERROR, "init rw lock fail.");
        MPI_DiyRemoveLockDestroy(&pstPath->stRemoveLock);
        MPI_SpinLockDestroy(&pstPath->stPerf.stLock);
        MPI_MemFree(pstPath, sizeof(LPM_PATH_T));
        return nullptr;
    }
    if (LPM_INTF_ReliabilityPathAttachAlloc(pstPath) != MPI_RET_OK) {
        LPM_PATH_LOG(KLS_LOG_ERROR, "alloc memory for PIA path Io count fail.");
        MPI_SpinLockDestroy(&pstPath->stPathLock);
        MPI_DiyRemoveLockDestroy(&pstPath->stRemoveLock);
        MPI_SpinLockDestroy(&pstPath->stPerf.stLock);
        MPI_MemFree(pstPath, sizeof(LPM_PATH_T));
        return nullptr;
    }
    // Nothing below can fail, so the path is handed out once these defaults are set.
    SetSelfLinked(pstPath);
    // Zero could be taken for a real index or id, so the two set indexes and the path id get
    // explicit "none" values.
    pstPath->uiPathSetIndex = LPM_PATH_NOT_IN_SET;
    pstPath->uiAllPathSetIndex = LPM_PATH_NOT_IN_SET;
    pstPath->uiPathId = LPM_INVALID_ID;
    (void)MPI_AtomicInitialize(&pstPath->stPathState);
    // A new path starts in the INIT state. If its attach cannot be queued,
    // LPM_INTF_PMPathHookAttach moves it to REMOVING.
    MPI_AtomicSet(&pstPath->stPathState, QRV_PATH_INIT);
    (void)MPI_AtomicInitialize(&pstPath->stLunState);
    MPI_AtomicSet(&pstPath->stLunState, QRV_PATH_LUN_STATE_NORMAL);
    pstPath->bLinkDownFlag = 0;
    pstPath->bDevLinkDownFlag = 0;
    pstPath->bIfHaveActiveIO = 0;
    (void)MPI_AtomicInitialize(&pstPath->stPathLBSData.stCmdIoCount);
    pstPath->stPathLBSData.stCmdBlockSize = 0;
    pstPath->bIsQgwDevice = 0;
    pstPath->stLunFaultState = 0;
    pstPath->ucPathPortType = LPM_PORT_TYPE_DEFAULT;
    pstPath->ucVendorPage = 0;
    // Only the first capability word is set here; the device type bits go into the second word in
    // LPM_PMGetPathDevType.
    pstPath->capability[0] = 1;
    // A path starts out enabled. That alone does not let it count as a replacement in
    // LPM_INTF_PMPathHookIsOnlyGood, which wants a good state as well.
    pstPath->bIsPathEnable = 1;
    pstPath->iRetries = LPM_PATH_DEFAULT_RETRIES;
    pstPath->pstPhyPath = nullptr;
    (void)MPI_AtomicInitialize(&pstPath->stDispatchCount);
    (void)MPI_AtomicInitialize(&pstPath->stSDIoCount);
    pstPath->uiFrameId = LPM_INVALID_ID;
    pstPath->uiSpecialLun = 0;
    pstPath->uiSpecialLunAttr = 0;
    pstPath->ucIdentifierType = 0;
    pstPath->bWwnInconsistent = 0;
    pstPath->bChosen = 0;
    LPM_PATH_LOG(KLS_LOG_DEBUG, "(LPM_EVENT) LPM allocate a new path {0x%p} for PIA succeed.",
                 static_cast<void *>(pstPath));
    return pstPath;
}

// Accepts null. The locks are destroyed before the memory goes, so nobody may hold or wait for
// them, and no list may still link the path.
void LPM_INTF_PMPathHookFree(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr) {
        return;
    }
    MPI_SpinLockDestroy(&pstPath->stPathLock);
    MPI_DiyRemoveLockDestroy(&pstPath->stRemoveLock);
    LPM_PATH_LOG(LPM_DEBUG_MASK_FREE, "Free a PIA path {%p} succeed.",
                 static_cast<void *>(pstPath));
    LPM_INTF_ReliabilityPathDetachFree(pstPath);
    pstPath->pstPhyPath = nullptr;
    MPI_MemFree(pstPath, sizeof(LPM_PATH_T));
}

// ---- identity and device type ------------------------------------------------------------------------

void LPM_PMPathGenerateUUID(LPM_PATH_T *pstPath)
{
    // Layout of the 68 bytes: vendor id at 0 to 7, product id at 8 to 23, zeros at 24 to 27,
    // serial number from 28 on. LPM_DISK_SN_LEN can therefore be at most 40. No path-specific
    // value goes in, so two paths that report the same three strings get the same UUID.
    uint8_t aucBlock[LPM_UUID_BLOCK_LEN] = {};
    std::memcpy(aucBlock, pstPath->aucVendorId, 8);
    std::memcpy(aucBlock + 8, pstPath->aucProductId, 16);
    std::memcpy(aucBlock + 28, pstPath->aucSn, LPM_DISK_SN_LEN);
    BAL_MD5_CONTEXT_T stCtx;
    BAL_MD5Starts(&stCtx);
    // The whole block is hashed, the zero gap included, so moving a field or changing the block
    // length changes the UUIDs of existing LUNs.
    BAL_MD5Update(&stCtx, aucBlock, LPM_UUID_BLOCK_LEN);
    // The digest is written straight into the path, so ucUUID needs the 16 bytes of an MD5 result.
    // The text made below serves the log line only.
    BAL_MD5Finish(&stCtx, pstPath->ucUUID);
    char szText[BAL_UUID_TEXT_SIZE] = {};
    BAL_UUIDToString(pstPath->ucUUID, szText);
    LPM_PATH_LOG(KLS_LOG_DEBUG, "generate UUID {%s} for path {%p}.", szText,
                 static_cast<void *>(pstPath));
}

// Needs the product id and the array version to be filled in first. A path counts as a QGW device
// only if its product is listed and its interface version is 2.3 or lower; a listed product with a
// newer version is treated as an array device.
void LPM_PMGetPathDevType(LPM_PATH_T *pstPath)
{
    bool bQgwProduct = false;
    for (uint32_t i = 0; i < g_lpmProductQgwListNum; ++i) {
        // The length limit means that the product id needs no terminator.
        if (std::strncmp(pstPath->aucProductId, g_lpmProductQgwList[i], 16) == 0) {
            bQgwProduct = true;
            break;
        }
    }
    // Bytes 0 and 2 are compared as plain numbers, not as digit characters. 1 and 9 is old, 2 and
    // 3 is old, 2 and 4 is not, and 3 and 0 is not.
    const uint8_t ucMajor = pstPath->aucArrayVersion[0];
    const uint8_t ucMinor = pstPath->aucArrayVersion[2];
    const bool bOldIntf = ucMajor < 2 || (ucMajor == 2 && ucMinor <= 3);
    if (bQgwProduct && bOldIntf) {
        pstPath->bIsQgwDevice = 1;
        // Sets bit 25 and clears bit 24, and the other branch does the reverse. The two bits
        // therefore exclude each other even when the type is worked out again, and the rest of the
        // word is kept.
        pstPath->capability[1] = (pstPath->capability[1] | LPM_PATH_CAP_QGW_DEVICE) &
                                 ~LPM_PATH_CAP_ARRAY_DEVICE;
    } else {
        pstPath->bIsQgwDevice = 0;
        pstPath->capability[1] = (pstPath->capability[1] | LPM_PATH_CAP_ARRAY_DEVICE) &
                                 ~LPM_PATH_CAP_QGW_DEVICE;
    }
}

// ---- hook operations ---------------------------------------------------------------------------------

// The attach is queued on the path manager's work queue; until that queue exists every attach
// takes the branch of a work that could not be allocated.
MPI_RESULT_E LPM_INTF_PMPathHookAttach(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr) {
        LPM_PATH_LOG(KLS_LOG_ERROR, "(LPM_EVENT) Path from PIA is NULL.");
        return MPI_RET_INVALID_PARAM;
    }
    const MPI_RESULT_E eRet = LPM_PMPathQueueAttach(pstPath);
    if (eRet != MPI_RET_OK) {
        // The path will not be attached, so it is marked as being removed, and the caller gets
        // MPI_RET_FAIL whatever error the queue gave. MPI_RET_OK means that the attach was queued,
        // not that it has finished.
        MPI_AtomicSet(&pstPath->stPathState, QRV_PATH_REMOVING);
        LPM_PATH_LOG(KLS_LOG_ERROR, "(LPM_EVENT) Alloc work for attach path {0x%p} fail.",
                     static_cast<void *>(pstPath));
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// Unlike the attach this is not queued from here: the result of LPM_PMPathDetachSync goes back to
// the caller unchanged.
MPI_RESULT_E LPM_INTF_PMPathHookDetach(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    return LPM_PMPathDetachSync(pstPath);
}

// Changes the state first and takes stPathLock only afterwards, for the flag. The result of the
// state change is ignored, so the link is marked down even if the setter reports an error.
MPI_RESULT_E LPM_INTF_PMPathHookRemoving(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_REMOVING, 0);
    MPI_SpinLockEnter(&pstPath->stPathLock);
    pstPath->bLinkDownFlag = 1;
    LPM_PATH_LOG(KLS_LOG_INFO, "path {%u} linkdown is set to true", pstPath->uiPathId);
    MPI_SpinLockLeave(&pstPath->stPathLock);
    return MPI_RET_OK;
}

// Adds up the path counts of at most two member disks of the virtual LUN, so a path that is alone
// on its own disk is still not the only one if the other member has a path.
uint8_t LPM_INTF_PMPathHookIsOnlyOne(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr || pstPath->pstTpg == nullptr) {
        LPM_PATH_LOG(KLS_LOG_WARN, "not find tpg for qrv path {0x%p}.", static_cast<void *>(pstPath));
        return 0;
    }
    LPM_DISK_T *pstDisk = pstPath->pstTpg->pstDisk;
    if (pstDisk == nullptr || pstDisk->pstVLun == nullptr) {
        LPM_PATH_LOG(KLS_LOG_WARN, "not find vlun for qrv path {0x%p}.", static_cast<void *>(pstPath));
        return 0;
    }
    LPM_DISK_T *apstMembers[2] = {};
    int32_t iCount = 0;
    MPI_REF_T stRef{};
    VLM_INTF_GetAllUsefulDisk(pstDisk->pstVLun, apstMembers, 2, &iCount, &stRef);
    uint32_t uiSum = 0;
    LPM_DISK_T *pstFirstSingle = nullptr;
    // The limit of 2 matches the size of apstMembers and the maximum passed to the lookup, and
    // holds even if iCount comes back larger.
    for (int32_t i = 0; i < iCount && i < 2; ++i) {
        // The lock covers just the reading of one count. The two counts are taken at different
        // moments, so the sum is a snapshot that can already be out of date.
        MPI_FlagWriteLock(&apstMembers[i]->stDiskRwLock);
        const uint32_t uiPaths = apstMembers[i]->uiNumOfPaths;
        MPI_FlagWriteUnlock(&apstMembers[i]->stDiskRwLock);
        uiSum += uiPaths;
        if (uiPaths == 1 && pstFirstSingle == nullptr) {
            pstFirstSingle = apstMembers[i];
        }
    }
    // Gives back the members the lookup returned. Afterwards pstFirstSingle is only compared as an
    // address and not followed, so that use is still valid.
    for (int32_t i = 0; i < iCount && i < 2; ++i) {
        LPM_INTF_DiskDeference(apstMembers[i], &stRef);
    }
    // Counts of 1 and 0 give a sum of 1, and the answer is yes if the disk with the 1 is this
    // path's disk. Counts of 1 and 1 give 2, and the answer is no.
    if (uiSum == 1 && pstFirstSingle == pstDisk) {
        LPM_PATH_LOG(KLS_LOG_WARN, "path {0x%p} is only one.", static_cast<void *>(pstPath));
        return 1;
    }
    return 0;
}

// Tells whether losing this path would leave its disk without a good, enabled path. It looks at
// the path's own disk, not at the other member of the virtual LUN.
uint8_t LPM_INTF_PMPathHookIsOnlyGood(LPM_PATH_T *pstPath)
{
    LPM_DISK_T *pstDisk = PathDisk(pstPath);
    if (pstDisk == nullptr) {
        LPM_PATH_LOG(KLS_LOG_WARN, "not find tpg for qrv path {0x%p}.", static_cast<void *>(pstPath));
        return 0;
    }
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    const uint32_t uiPaths = pstDisk->uiNumOfPaths;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    // A sole path gets the answer yes whatever its state, because this test comes before the state
    // test.
    if (uiPaths == 1) {
        LPM_PATH_LOG(KLS_LOG_WARN, "path {0x%p} is only one.", static_cast<void *>(pstPath));
        return 1;
    }
    if (!LPM_PathStateIsGood(LPM_PathGetState(pstPath))) {
        LPM_PATH_LOG(KLS_LOG_WARN, "path {0x%p} is not good and not only one.",
                     static_cast<void *>(pstPath));
        return 0;
    }
    bool bOtherGood = false;
    // The lock was dropped after the count was read, so paths may have come or gone before this
    // scan.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    // The break below leaves only the inner loop; the test of bOtherGood in this condition ends
    // the outer one.
    for (uint32_t t = 0; t < LPM_TPG_ID_COUNT && !bOtherGood; ++t) {
        USI_LIST_T *pstHead = &pstDisk->astTpgPathList[t];
        // A head that was not set up has a null link, and following it would crash. An empty list
        // points back to its head, so the inner loop does not run.
        if (pstHead->pstNext == nullptr) {
            continue;
        }
        for (USI_LIST_T *pos = pstHead->pstNext; pos != pstHead; pos = pos->pstNext) {
            LPM_PATH_T *pstOther = USI_LIST_ENTRY(pos, LPM_PATH_T, stDiskList);
            // A path that is good but disabled does not count as a replacement, and the path
            // itself is skipped.
            if (pstOther != pstPath && LPM_PathStateIsGood(LPM_PathGetState(pstOther)) &&
                pstOther->bIsPathEnable == 1) {
                bOtherGood = true;
                break;
            }
        }
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    if (bOtherGood) {
        LPM_PATH_LOG(KLS_LOG_WARN, "path {0x%p} is not only good.", static_cast<void *>(pstPath));
        return 0;
    }
    return 1;
}

// Both output pointers may be null, but pstPath may not. The outputs are written before the state
// is tested, so they are valid for both return values.
uint8_t LPM_INTF_PMPathHookIsNoGood(LPM_PATH_T *pstPath, uint8_t *pucEnabled, uint8_t *pucRemoving)
{
    if (pucEnabled != nullptr) {
        *pucEnabled = pstPath->bIsPathEnable;
    }
    if (pucRemoving != nullptr) {
        *pucRemoving = 0;
    }
    // The state is read once, so the return value and the removing flag describe the same moment.
    const uint32_t uiState = LPM_PathGetState(pstPath);
    if (LPM_PathStateIsGood(uiState)) {
        return 0;
    }
    if (uiState == QRV_PATH_REMOVING && pucRemoving != nullptr) {
        *pucRemoving = 1;
    }
    return 1;
}

// Turns the result into 1 for success and 0 for failure; the error code itself does not reach the
// caller.
uint8_t LPM_INTF_PMPathHookSetEnableState(LPM_PATH_T *pstPath, uint8_t ucEnable)
{
    return LPM_PMPathEnableSet(pstPath, ucEnable) == MPI_RET_OK ? 1 : 0;
}

// Returns 1 when no I/O is in flight and 0 while some is, so a nonzero answer means drained, not
// busy.
uint8_t LPM_INTF_PMPathHookCheckIOCount(LPM_PATH_T *pstPath)
{
    return LPM_PathInFlightIo(pstPath) == 0 ? 1 : 0;
}

MPI_RESULT_E LPM_INTF_PMPathHookExecuteForVLun(LPM_PATH_T *pstPath, uint32_t uiCommand,
                                               uint64_t ullArg)
{
    if (pstPath == nullptr || pstPath->pstTpg == nullptr) {
        LPM_PATH_LOG(KLS_LOG_WARN, "get tpg by qrv path fail. {%p}", static_cast<void *>(pstPath));
        return MPI_RET_NOT_EXIST;
    }
    LPM_DISK_T *pstDisk = pstPath->pstTpg->pstDisk;
    if (pstDisk == nullptr || pstDisk->pstVLun == nullptr) {
        LPM_PATH_LOG(KLS_LOG_WARN, "get vlm vlun by qrv disk fail. {%p}", static_cast<void *>(pstDisk));
        return MPI_RET_NOT_EXIST;
    }
    // The virtual LUN is passed on as an integer handle. No reference is taken here, so the caller
    // must keep the path's TPG, disk and virtual LUN in place during the call.
    return INTF_VLM_ExecuteForVhbaVlun(reinterpret_cast<uint64_t>(pstDisk->pstVLun), uiCommand, ullArg);
}
