// Array capability words, interface version reconciliation over the physical paths, capability
// lookups, the not-redundant alarm support and redundancy flag, the special host-information
// array, the driver's interface version and the domain ids of an array.
#include "lpm_array_capability.h"

#include <cstring>

#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lbs.h"
#include "lpm_ping.h"
#include "vds_driver.h"

// Keeps what the driver knows about each array in step with what its paths report: capability
// words per protocol, interface version, redundancy mode, not-redundant flag and the serial of one
// array chosen for host information. Path reports either write an array directly or mark it; the
// periodic ping functions then pick up the mark, start a shared work item and merge the values of
// all physical paths. The array fields are mostly guarded by the arrays-list lock, the chosen
// serial by its own spin lock. Lookups take references, which have to be dropped on the way out,
// and logging or rescheduling of ping tasks follows the unlock.
#define LPM_CAP_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 48, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Ends on a null link as well as on the head, so a list head that is still zeroed counts as empty.
// The next link is read after the body has run, so the body must not unlink or free the current
// entry.
#define LPM_FOR_EACH(pos, head) \
    for (USI_LIST_T *pos = (head)->pstNext; pos != nullptr && pos != (head); pos = pos->pstNext)

constexpr uint32_t LPM_SPECIAL_LUN_TWINSITE = 0x40;
constexpr uint32_t LPM_WORK_KIND = 5;
// The plane ids are compared as character codes, not as the numbers 1 and 2: '1' is 49.
constexpr uint8_t LPM_POWER_PLANE_1 = '1';
constexpr uint8_t LPM_POWER_PLANE_2 = '2';
constexpr uint32_t LPM_ADAPTER_STATUS_OK = 1;
// Bytes in front of the status byte in the switch answer; the status therefore sits at index 4.
constexpr uint32_t LPM_C7_HEADER_LEN = 4;

// An empty string means that no array is chosen. The extra byte keeps a terminator behind a serial
// of full length.
char g_arraySnForSpecialHostInfoWithTw[LPM_ARRAY_SN_LEN + 1];
MPI_SPINLOCK_T g_arraySnForSpecialHostInfoRwLock;
bool g_bSpecialSnLockReady = false;
// One work item serves all arrays, so it must not be set up again while a run is in progress;
// g_stLPMIsUpdateInterfaceThreadRunning holds that back.
USI_WORK_T g_stLPMUpdateInterfaceThreadWork;
uint32_t g_uiVXInterfaceVersion = 0;

void SpecialSnLock()
{
    // First use initialises it; the path manager's start makes that first use single-threaded.
    if (!g_bSpecialSnLockReady) {
        (void)MPI_SpinLockInitialize(&g_arraySnForSpecialHostInfoRwLock);
        g_bSpecialSnLockReady = true;
    }
    MPI_SpinLockEnter(&g_arraySnForSpecialHostInfoRwLock);
}

void SpecialSnUnlock()
{
    MPI_SpinLockLeave(&g_arraySnForSpecialHostInfoRwLock);
}

bool SnEqual(const char *pcA, const char *pcB)
{
    // The length limit lets this compare a serial that fills its whole field without a terminating
    // NUL.
    return std::strncmp(pcA, pcB, LPM_ARRAY_SN_LEN) == 0;
}

// Returns a reference, so callers read and write the array's field itself. Every protocol other
// than SCSI selects the NVMe word. No lock is taken here; that is left to the caller.
uint32_t &ProtocolWord(LPM_ARRAY_T *pstArray, const LPM_PATH_T *pstPath)
{
    return pstPath->ucProtocol == LPM_PROTOCOL_SCSI ? pstArray->scsiCapability : pstArray->nvmeCapability;
}

// Every disk, entered, in the caller's snapshot; null when there is none or no memory.
LPM_DISK_MEM_T *DiskSnapshot(uint32_t *puiCount, MPI_REF_T *pstRef)
{
    // On each null return the caller's count stays untouched and nothing is left to release. A
    // snapshot that is returned must go back through ReleaseSnapshot with the same count and
    // reference item.
    if (LPM_INTF_DisksGetAllCount() == 0) {
        return nullptr;
    }
    LPM_DISK_MEM_T *pstMem = nullptr;
    if (LPM_DiskMemGet(&pstMem) != MPI_RET_OK || pstMem == nullptr) {
        return nullptr;
    }
    if (pstMem->ppstBuffer == nullptr) {
        LPM_INTF_DiskMemPut(pstMem);
        return nullptr;
    }
    LPM_INTF_DisksLookupAll(pstMem->ppstBuffer, LPM_DISK_MEM_BUF_DISKS, puiCount, pstRef);
    return pstMem;
}

void ReleaseSnapshot(LPM_DISK_MEM_T *pstMem, uint32_t uiCount, MPI_REF_T *pstRef)
{
    // The references go first, because the disk pointers live in the buffer that is handed back
    // afterwards.
    for (uint32_t i = 0; i < uiCount; ++i) {
        LPM_INTF_DiskDeference(pstMem->ppstBuffer[i], pstRef);
    }
    LPM_INTF_DiskMemPut(pstMem);
}

}  // namespace

// Starts at zero, which is neither the idle nor the running value. Only a comparison with
// LPM_INTF_THREAD_RUNNING blocks a new run, so zero acts like idle.
MPI_ATOMIC_T g_stLPMIsUpdateInterfaceThreadRunning = {};

// ---- capability words ---------------------------------------------------------------------------------------

uint32_t LPM_ArraySetCapabitity(LPM_ARRAY_T *pstArray, LPM_PATH_T *pstPath)
{
    // Replaces whatever the word held, unlike LPM_ArrayFirstSetCapabitity, and touches only the
    // word of the path's protocol.
    uint32_t &uiWord = ProtocolWord(pstArray, pstPath);
    uiWord = pstPath->capability[0];
    return uiWord;
}

void LPM_ArrayFirstSetCapabitity(LPM_ARRAY_T *pstArray, LPM_PATH_T *pstPath)
{
    if (pstArray == nullptr || pstPath == nullptr) {
        return;
    }
    uint32_t &uiWord = ProtocolWord(pstArray, pstPath);
    // Zero stands for "not reported yet". A word that is already set stays, so later paths do not
    // overwrite the first report.
    if (uiWord == 0) {
        uiWord = pstPath->capability[0];
    }
}

void INTF_LPM_ArrayUpdateCapability(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr) {
        return;
    }
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupBySn(pstPath->aucArraySn, &stRef);
    if (pstArray == nullptr) {
        return;
    }
    bool bRedundancyChanged = false;
    uint8_t ucOld = 0;
    // The capability word, the redundancy mode and the refresh mark change under one write lock,
    // so readers that take the lock see them together. The old mode is saved here for the log line
    // after the unlock.
    LPM_WriteLockForArraysListRwLock();
    ProtocolWord(pstArray, pstPath) = pstPath->capability[0];
    if (pstPath->ucRedundancyMode != pstArray->ucRedundancyMode) {
        ucOld = pstArray->ucRedundancyMode;
        pstArray->ucRedundancyMode = pstPath->ucRedundancyMode;
        bRedundancyChanged = true;
    }
    // Bytes 0 and 2 of the path's version correspond to bytes 0 and 1 of the array's. A mismatch
    // only sets the mark: the array's version is not taken from a single path but from
    // LPM_UpdateOneArrayInterfaceVersion, once all its physical paths have been compared.
    if (pstPath->aucArrayVersion[0] != pstArray->aucIntfVersion[0] ||
        pstPath->aucArrayVersion[2] != pstArray->aucIntfVersion[1]) {
        pstArray->bIntfUpdate = 1;
    }
    LPM_UnLockForArraysListRwLock();
    // A changed mode can alter the redundancy verdict, so the redundancy task's time count is set
    // again instead of evaluating the disks here.
    if (bRedundancyChanged) {
        LPM_CAP_LOG(KLS_LOG_INFO, "The power plane flag of array{sn:%.20s} become {%u} from {%u}.",
                    pstArray->aucArraySn, pstPath->ucRedundancyMode, ucOld);
        (void)LPM_INTF_PingSetTaskTimeCount(LPM_PING_TASK_REDUNDANCY, LPM_REDUNDANCY_CHECK_DELAY_MS);
    }
    LPM_ArrayDeference(pstArray, &stRef);
}

// Returns the extended word, which is separate from the SCSI and NVMe words that
// LPM_INTF_GetArrayCapabilityByPathId combines. The output is written only on success.
MPI_RESULT_E INTF_LPM_ArrayCapabilityLookupByArrayId(uint32_t uiArrayId, uint32_t *puiCapability)
{
    if (puiCapability == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupById(uiArrayId, &stRef);
    if (pstArray == nullptr) {
        return MPI_RET_FAIL;
    }
    *puiCapability = pstArray->capabilityExt;
    LPM_ArrayDeference(pstArray, &stRef);
    return MPI_RET_OK;
}

uint32_t LPM_INTF_GetArrayCapabilityByPathId(uint32_t uiPhyPathId)
{
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiPhyPathId, &stRef);
    if (pstPhyPath == nullptr || pstPhyPath->pstArray == nullptr) {
        LPM_CAP_LOG(KLS_LOG_ERROR, "can't find physical path {%u}, use the base capability {%u}.",
                    uiPhyPathId, VX_ARRAY_CAPABILITY_BASE);
        LPM_PhyPathDeference(pstPhyPath, &stRef);
        return VX_ARRAY_CAPABILITY_BASE;
    }
    LPM_ReadLockForArraysListRwLock();
    // A capability counts when either protocol reports it: 0x100 from SCSI and 0x800 from NVMe
    // give 0x900.
    const uint32_t uiCap = pstPhyPath->pstArray->scsiCapability | pstPhyPath->pstArray->nvmeCapability;
    LPM_UnLockForArraysListRwLock();
    LPM_PhyPathDeference(pstPhyPath, &stRef);
    return uiCap;
}

MPI_RESULT_E LPM_UpdateArrayCapabilityByPhyPath(LPM_PHYPATH_T *pstPhyPath)
{
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = LPM_INTF_PathLookupGoodById(pstPhyPath->uiPhyPathId, &stRef);
    // A good path is preferred. Without one, a path in the failed state is tried, so the query
    // still has a chance while the physical path has no good path.
    if (pstPath == nullptr) {
        pstPath = LPM_INTF_PathLookupWithStateById(pstPhyPath->uiPhyPathId, QRV_PATH_FAILED, 1, &stRef);
    }
    if (pstPath == nullptr) {
        return MPI_RET_FAIL;
    }
    VDS_DRIVER_T *pstVds = pstPath->pstVendorDriver;
    // A vendor driver without this callback counts as a failure, which lets
    // LPM_INTF_ArrayCapabilityInfoPingUpdate go on to the next physical path. Any other result
    // than OK is folded into MPI_RET_FAIL.
    const MPI_RESULT_E eRet = (pstVds != nullptr && pstVds->AsyncReportArrayCapability != nullptr)
                                  ? pstVds->AsyncReportArrayCapability(pstPath)
                                  : MPI_RET_FAIL;
    LPM_INTF_PathDeference(pstPath, &stRef);
    return eRet == MPI_RET_OK ? MPI_RET_OK : MPI_RET_FAIL;
}

int32_t LPM_INTF_ArrayCapabilityInfoPingUpdate(LPM_ARRAY_T *pstArray)
{
    uint32_t uiCount = 0;
    // The list is only counted under the lock. The GFP_KERNEL allocation below may sleep and so
    // comes after the unlock; the lookup then takes at most the counted number of entries, even if
    // the list has grown since.
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(p, &pstArray->stPhyPathList) {
        ++uiCount;
    }
    LPM_UnLockForArraysListRwLock();
    if (uiCount == 0) {
        LPM_CAP_LOG(KLS_LOG_INFO, "The Array{%.20s} have no any phyPaths!", pstArray->aucArraySn);
        return LPM_PING_DONE;
    }
    const uint32_t uiBytes = uiCount * static_cast<uint32_t>(sizeof(LPM_PHYPATH_T *));
    auto **ppstPhyPaths = static_cast<LPM_PHYPATH_T **>(MPI_ZMemAlloc(uiBytes, kh::GFP_KERNEL));
    if (ppstPhyPaths == nullptr) {
        LPM_CAP_LOG(KLS_LOG_ERROR, "Alloc Array{%.20s}'s phyPaths cache memory fail!", pstArray->aucArraySn);
        // The only return value here that differs from LPM_PING_DONE; an array without physical
        // paths is reported as done.
        return LPM_PING_DONE + 1;
    }
    uint32_t uiTaken = 0;
    MPI_REF_T stRef{};
    (void)LPM_ArrayPhyPathsLookup(pstArray, ppstPhyPaths, uiCount, &uiTaken, &stRef);
    if (uiTaken == 0) {
        LPM_CAP_LOG(KLS_LOG_INFO, "The Array{%.20s} have no useable phyPaths!", pstArray->aucArraySn);
    }
    bool bSent = false;
    // One accepted query is enough for the array, but the loop runs to the end because every entry
    // taken holds a reference that must be dropped.
    for (uint32_t i = 0; i < uiTaken; ++i) {
        if (!bSent && LPM_UpdateArrayCapabilityByPhyPath(ppstPhyPaths[i]) == MPI_RET_OK) {
            bSent = true;
        }
        LPM_PhyPathDeference(ppstPhyPaths[i], &stRef);
    }
    MPI_MemFree(ppstPhyPaths, uiBytes);
    return LPM_PING_DONE;
}

// ---- interface version reconciliation -------------------------------------------------------------------

void LPM_ArraySetInfoRefreshMark(LPM_ARRAY_T *pstArray)
{
    pstArray->bIntfUpdate = 1;
}

int32_t LPM_INTF_ArrayInfoPingUpdate(LPM_ARRAY_T *pstArray)
{
    // While a run is in progress the mark stays set, so a later ping call picks the array up.
    if (pstArray->bIntfUpdate != 1 ||
        static_cast<uint32_t>(MPI_AtomicRead(&g_stLPMIsUpdateInterfaceThreadRunning)) == LPM_INTF_THREAD_RUNNING) {
        return LPM_PING_DONE;
    }
    // Keeps the array from being removed while the work uses it. LPM_UpdateArraysInterfaceVersion
    // releases it at its end. If it can't be taken, the mark is still set and the next call tries
    // again.
    if (MPI_DiyRemoveLockAcquire(&pstArray->stRemoveLock) == 0) {
        LPM_CAP_LOG(KLS_LOG_WARN, "Acquire remove lock for array {%u} fail, skip.", pstArray->uiArrayId);
        return LPM_PING_DONE;
    }
    // Cleared before the work is scheduled, so a mark set during the run survives and leads to
    // another run. Clearing it afterwards would lose that change.
    pstArray->bIntfUpdate = 0;
    INTF_USI_SetWork(&g_stLPMUpdateInterfaceThreadWork, LPM_WORK_KIND, 0, pstArray,
                     LPM_UpdateArraysInterfaceVersion);
    // Must come before the scheduling: the work sets the state to idle when it ends, and setting
    // it to running after that would block all further runs.
    MPI_AtomicSet(&g_stLPMIsUpdateInterfaceThreadRunning, LPM_INTF_THREAD_RUNNING);
    INTF_USI_ImmedateSchedule(&g_stLPMUpdateInterfaceThreadWork);
    return LPM_PING_DONE;
}

// Body of the work item set up by LPM_INTF_ArrayInfoPingUpdate. It inherits the remove lock taken
// there and must release it on every way out, after the last use of the array; only then may the
// state go back to idle.
void LPM_UpdateArraysInterfaceVersion(void *pArray)
{
    auto *pstArray = static_cast<LPM_ARRAY_T *>(pArray);
    LPM_INTF_DiskExecuteForEachOfArray(
        pstArray, [](LPM_DISK_T *pstDisk, void *pArg) { (void)LPM_INTF_DiskDetectSpecialFlag(pstDisk, pArg); },
        nullptr);
    LPM_UpdateOneArrayInterfaceVersion(pstArray);
    MPI_DiyRemoveLockRelease(&pstArray->stRemoveLock);
    MPI_AtomicSet(&g_stLPMIsUpdateInterfaceThreadRunning, LPM_INTF_THREAD_IDLE);
}

MPI_RESULT_E LPM_HandleUpdateArrayIntfVersion(LPM_PHYPATH_T *pstPhyPath, LPM_INTF_VERSION_CTX_T *pstCtx)
{
    LPM_ARRAY_T *pstArray = pstPhyPath->pstArray;
    // Starts from the array's present words, because the refresh overwrites only the word of the
    // path's protocol, or neither when no good path exists. The untouched word then takes part in
    // the merge with the array's own value.
    uint32_t uiScsi = pstArray != nullptr ? pstArray->scsiCapability : 0;
    uint32_t uiNvme = pstArray != nullptr ? pstArray->nvmeCapability : 0;
    LPM_INTF_PhyPathUpdateInterfaceVersion(pstPhyPath, &uiScsi, &uiNvme);
    // Keeps only the bits that all physical paths share: 0x900 from one and 0x100 from another
    // leave 0x100.
    pstCtx->uiScsiCapability &= uiScsi;
    pstCtx->uiNvmeCapability &= uiNvme;
    pstCtx->ucRedundancyMode = pstPhyPath->ucRedundancyMode;
    // The first physical path supplies the version that the others are measured against. One
    // deviation settles the result, so only the first is logged.
    if (pstCtx->bFirst == 1) {
        pstCtx->bFirst = 0;
        pstCtx->aucVersion[0] = pstPhyPath->aucIntfVersion[0];
        pstCtx->aucVersion[1] = pstPhyPath->aucIntfVersion[1];
    } else if (pstCtx->bDiffers == 0 && (pstPhyPath->aucIntfVersion[0] != pstCtx->aucVersion[0] ||
                                         pstPhyPath->aucIntfVersion[1] != pstCtx->aucVersion[1])) {
        pstCtx->bDiffers = 1;
        LPM_CAP_LOG(KLS_LOG_INFO, "phypath interface is different{%d.%d} {%d.%d}", pstPhyPath->aucIntfVersion[0],
                    pstPhyPath->aucIntfVersion[1], pstCtx->aucVersion[0], pstCtx->aucVersion[1]);
    }
    return MPI_RET_OK;
}

void LPM_UpdateOneArrayInterfaceVersion(LPM_ARRAY_T *pstArray)
{
    // First-path flag set, no difference yet, and all bits set in both words, since that is the
    // neutral start for the AND merge.
    LPM_INTF_VERSION_CTX_T stCtx = {1, 0, 0xFFFFFFFF, 0xFFFFFFFF, {0, 0}, 0};
    uint32_t uiCount = 0;
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(p, &pstArray->stPhyPathList) {
        ++uiCount;
    }
    LPM_UnLockForArraysListRwLock();
    if (uiCount == 0) {
        return;
    }
    const uint32_t uiBytes = uiCount * static_cast<uint32_t>(sizeof(LPM_PHYPATH_T *));
    auto **ppstPhyPaths = static_cast<LPM_PHYPATH_T **>(MPI_ZMemAlloc(uiBytes, kh::GFP_KERNEL));
    if (ppstPhyPaths == nullptr) {
        return;
    }
    // Every physical path of the array, entered, whatever its state.
    uint32_t uiTaken = 0;
    MPI_REF_T stRef{};
    // The list may have changed since it was counted, so it is walked again and the array bound is
    // checked for each entry. A physical path whose remove lock can't be taken is being left out.
    // The handler runs after the unlock because LPM_INTF_PhyPathUpdateInterfaceVersion takes the
    // same lock for writing.
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(p, &pstArray->stPhyPathList) {
        auto *pstPhyPath = USI_LIST_ENTRY(p, LPM_PHYPATH_T, stList);
        if (uiTaken < uiCount && MPI_DiyRemoveLockAcquire(&pstPhyPath->stRemoveLock) != 0) {
            // Counts the reference that LPM_PhyPathDeference gives back after the entry has been
            // handled.
            MPI_Ref_GetItem(&stRef);
            ppstPhyPaths[uiTaken++] = pstPhyPath;
        }
    }
    LPM_UnLockForArraysListRwLock();
    for (uint32_t i = 0; i < uiTaken; ++i) {
        (void)LPM_HandleUpdateArrayIntfVersion(ppstPhyPaths[i], &stCtx);
        LPM_PhyPathDeference(ppstPhyPaths[i], &stRef);
    }
    MPI_MemFree(ppstPhyPaths, uiBytes);
    // No physical path was handled, so the context still has its start values. Going on would
    // store version 0.0 and words of all ones in the array.
    if (stCtx.bFirst == 1) {
        return;
    }
    bool bChanged = false;
    LPM_WriteLockForArraysListRwLock();
    // If the physical paths disagree, only the capabilities they share are stored; version and
    // redundancy mode stay as they were. With paths at 2.7 and 2.8, an array at 2.7 remains at
    // 2.7. If they agree on a version that is new to the array, all values are taken over.
    if (stCtx.bDiffers == 1) {
        pstArray->scsiCapability = stCtx.uiScsiCapability;
        pstArray->nvmeCapability = stCtx.uiNvmeCapability;
    } else if (stCtx.aucVersion[0] != pstArray->aucIntfVersion[0] ||
               stCtx.aucVersion[1] != pstArray->aucIntfVersion[1]) {
        pstArray->scsiCapability = stCtx.uiScsiCapability;
        pstArray->nvmeCapability = stCtx.uiNvmeCapability;
        pstArray->ucRedundancyMode = stCtx.ucRedundancyMode;
        pstArray->aucIntfVersion[0] = stCtx.aucVersion[0];
        pstArray->aucIntfVersion[1] = stCtx.aucVersion[1];
        bChanged = true;
    }
    LPM_UnLockForArraysListRwLock();
    if (bChanged) {
        LPM_CAP_LOG(KLS_LOG_INFO, "%s", "All phyPath interface is different from array interface,need to update version.");
        LPM_CAP_LOG(KLS_LOG_INFO, "Array Interface capability{%u, %u}.", stCtx.uiScsiCapability,
                    stCtx.uiNvmeCapability);
        (void)LPM_INTF_PingSetTaskTimeCount(LPM_PING_TASK_REDUNDANCY, LPM_REDUNDANCY_CHECK_DELAY_MS);
    } else if (stCtx.bDiffers == 0) {
        LPM_CAP_LOG(KLS_LOG_DEBUG, "phypath interface version{%d.%d}, array interface version {%d.%d}, not update",
                    stCtx.aucVersion[0], stCtx.aucVersion[1], pstArray->aucIntfVersion[0],
                    pstArray->aucIntfVersion[1]);
    }
}

void LPM_INTF_PhyPathUpdateInterfaceVersion(LPM_PHYPATH_T *pstPhyPath, uint32_t *puiScsi, uint32_t *puiNvme)
{
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = LPM_INTF_PathLookupGoodById(pstPhyPath->uiPhyPathId, &stRef);
    // Without a good path the physical path keeps its earlier version and mode, and the caller's
    // words stay as passed in.
    if (pstPath == nullptr) {
        return;
    }
    LPM_WriteLockForArraysListRwLock();
    // The version has its parts at bytes 0 and 2 of the path's field and is packed into two
    // adjacent bytes here, the form in which physical paths and arrays are compared.
    pstPhyPath->aucIntfVersion[0] = pstPath->aucArrayVersion[0];
    pstPhyPath->aucIntfVersion[1] = pstPath->aucArrayVersion[2];
    pstPhyPath->ucRedundancyMode = pstPath->ucRedundancyMode;
    LPM_UnLockForArraysListRwLock();
    if (pstPath->ucProtocol == LPM_PROTOCOL_SCSI) {
        *puiScsi = pstPath->capability[0];
    } else {
        *puiNvme = pstPath->capability[0];
    }
    LPM_INTF_PathDeference(pstPath, &stRef);
}

// ---- redundancy -------------------------------------------------------------------------------------------

bool LPM_IsArraySupportLunPathNotRedundantAlarm(const LPM_ARRAY_T *pstArray)
{
    // The bits of both protocols are pooled before the version decides which of them count.
    const uint32_t uiCap = pstArray->scsiCapability | pstArray->nvmeCapability;
    const uint8_t ucMajor = pstArray->aucIntfVersion[0];
    const uint8_t ucMinor = pstArray->aucIntfVersion[1];
    // Above major 2 either bit is enough; below it the alarm is never supported.
    if (ucMajor > 2) {
        return (uiCap & (LPM_CAP_ALARM_OLD | LPM_CAP_ALARM_NEW)) != 0;
    }
    if (ucMajor < 2) {
        return false;
    }
    // For major 2 each bit has its own lowest minor. 2.18 with only the new bit passes, 2.17 with
    // only the new bit fails, and 2.17 with the old bit passes through the last line.
    if (ucMinor > 17 && (uiCap & LPM_CAP_ALARM_NEW) != 0) {
        return true;
    }
    return ucMinor > 7 && (uiCap & LPM_CAP_ALARM_OLD) != 0;
}

// Sorts a path into one of two sides, by power plane in that mode and otherwise by the parity of
// the target port group id: id 3 is odd, id 4 even. Removing or unavailable paths belong to no
// side. LPM_IsDiskPathNotRedundant calls this with the path lock held.
uint32_t LPM_JudgePathBelongOddOrEven(LPM_PATH_T *pstPath, LPM_TPG_T *pstTpg, uint8_t ucMode)
{
    if (LPM_PathGetState(pstPath) == QRV_PATH_REMOVING || LPM_INTF_PathIsAvailable(pstPath) == 0) {
        return LPM_PATH_SIDE_NONE;
    }
    if (ucMode != LPM_REDUNDANCY_BY_POWER_PLANE) {
        return (pstTpg->uiTpgId % 2 == 1) ? LPM_PATH_SIDE_ODD : LPM_PATH_SIDE_EVEN;
    }
    // Plane '1' maps to the even side and '2' to the odd one. The caller only asks whether both
    // sides occur, so the labels just have to differ.
    if (pstPath->uiPowerPlaneId == LPM_POWER_PLANE_1) {
        return LPM_PATH_SIDE_EVEN;
    }
    if (pstPath->uiPowerPlaneId == LPM_POWER_PLANE_2) {
        return LPM_PATH_SIDE_ODD;
    }
    LPM_CAP_LOG(KLS_LOG_WARN, "Invalid parameter {powerPlaneId:%u} with path{%u}.", pstPath->uiPowerPlaneId,
                pstPath->uiPathId);
    return LPM_PATH_SIDE_NONE;
}

bool LPM_IsDiskPathNotRedundant(LPM_DISK_T *pstDisk, uint8_t ucMode)
{
    bool bOdd = false;
    bool bEven = false;
    // Locks nest from disk to target port group to path. Other code that takes more than one of
    // them has to keep this order.
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    if (static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stDiskState)) == QRV_DISK_REMOVING) {
        MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
        return false;
    }
    LPM_FOR_EACH(t, &pstDisk->stTpgList) {
        auto *pstTpg = USI_LIST_ENTRY(t, LPM_TPG_T, stList);
        MPI_SpinLockEnter(&pstTpg->stTpgLock);
        if (static_cast<uint32_t>(MPI_AtomicRead(&pstTpg->stTpgState)) != QRV_TPG_REMOVING) {
            LPM_FOR_EACH(p, &pstTpg->stPathList) {
                auto *pstPath = USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList);
                MPI_SpinLockEnter(&pstPath->stPathLock);
                const uint32_t uiSide = LPM_JudgePathBelongOddOrEven(pstPath, pstTpg, ucMode);
                MPI_SpinLockLeave(&pstPath->stPathLock);
                bOdd = bOdd || uiSide == LPM_PATH_SIDE_ODD;
                bEven = bEven || uiSide == LPM_PATH_SIDE_EVEN;
                // This leaves only the path loop; the group lock is released before the second
                // check ends the group loop. Once both sides are seen, further paths can't change
                // the result.
                if (bOdd && bEven) {
                    break;
                }
            }
        }
        MPI_SpinLockLeave(&pstTpg->stTpgLock);
        if (bOdd && bEven) {
            break;
        }
    }
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    // Exactly one side must be present for an alarm. Paths only in groups 1 and 3 give odd without
    // even and return true; groups 1 and 2 give both and return false.
    if (bOdd == bEven) {
        return false;  // both sides, or no available path at all
    }
    LPM_CAP_LOG(KLS_LOG_WARN, "The paths of disk{%u} is not redundant.", pstDisk->uiDiskId);
    return true;
}

int32_t INTF_LPM_ArrayRedundancyFlagUpdate(LPM_ARRAY_T *pstArray)
{
    if (pstArray == nullptr) {
        LPM_CAP_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return LPM_PING_DONE;
    }
    if (!LPM_IsArraySupportLunPathNotRedundantAlarm(pstArray)) {
        return LPM_PING_DONE;
    }
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    LPM_DISK_MEM_T *pstMem = DiskSnapshot(&uiCount, &stRef);
    if (pstMem == nullptr) {
        return LPM_PING_DONE;
    }
    uint8_t ucFlag = 0;
    // Stops at the first disk of this array that lacks a side, since one is enough to set the
    // flag. The snapshot covers the disks of all arrays, hence the id check, and is released in
    // full even after an early stop.
    for (uint32_t i = 0; i < uiCount && ucFlag == 0; ++i) {
        LPM_DISK_T *pstDisk = pstMem->ppstBuffer[i];
        if (pstDisk->uiArrayId == pstArray->uiArrayId &&
            LPM_IsDiskPathNotRedundant(pstDisk, pstArray->ucRedundancyMode)) {
            ucFlag = 1;
        }
    }
    ReleaseSnapshot(pstMem, uiCount, &stRef);
    pstArray->lunPathNotRedundantFlag = ucFlag;
    return LPM_PING_DONE;
}

// ---- special host-information array ------------------------------------------------------------------------

const char *INTF_LPM_GetArraySnForSpecialHostInfoWithTw()
{
    return g_arraySnForSpecialHostInfoWithTw;
}

void LPM_GetArraySnForSpecialHostInfoCopy(char *pcOut)
{
    // Takes the lock itself, so call it without holding it. The target needs LPM_ARRAY_SN_LEN + 1
    // bytes.
    SpecialSnLock();
    std::memcpy(pcOut, g_arraySnForSpecialHostInfoWithTw, LPM_ARRAY_SN_LEN);
    SpecialSnUnlock();
    pcOut[LPM_ARRAY_SN_LEN] = '\0';
}

int32_t LPM_UpdateGlobalArraySnFlagBySwitchStatus(uint8_t ucStatus, const char *pcSn)
{
    SpecialSnLock();
    // The first array to report 1 gets the slot, and later ones can't displace it. Status 0 frees
    // the slot only for the array that holds it: if A is stored, a 0 from B changes nothing. Other
    // status values are ignored.
    if (ucStatus == 1 && g_arraySnForSpecialHostInfoWithTw[0] == '\0') {
        std::strncpy(g_arraySnForSpecialHostInfoWithTw, pcSn, LPM_ARRAY_SN_LEN);
        // strncpy writes no terminator when the serial fills the full length.
        g_arraySnForSpecialHostInfoWithTw[LPM_ARRAY_SN_LEN] = '\0';
    } else if (ucStatus == 0 && SnEqual(g_arraySnForSpecialHostInfoWithTw, pcSn)) {
        std::memset(g_arraySnForSpecialHostInfoWithTw, 0, sizeof(g_arraySnForSpecialHostInfoWithTw));
    }
    SpecialSnUnlock();
    return 0;
}

int32_t CheckAndClearHostInfoArraySn(int32_t iResult, const char *pcSn)
{
    SpecialSnLock();
    // A failed query frees the slot only if this array holds it, so another array's choice is
    // kept.
    if (iResult != MPI_RET_OK && SnEqual(g_arraySnForSpecialHostInfoWithTw, pcSn)) {
        std::memset(g_arraySnForSpecialHostInfoWithTw, 0, sizeof(g_arraySnForSpecialHostInfoWithTw));
    }
    SpecialSnUnlock();
    return 0;
}

bool IsValidToUpdateHostInfoArraySn(const char *pcSn)
{
    char acSn[LPM_ARRAY_SN_LEN + 1];
    LPM_GetArraySnForSpecialHostInfoCopy(acSn);
    // An empty slot is open to any array; a taken one only to its holder.
    return acSn[0] == '\0' || SnEqual(acSn, pcSn);
}

int32_t LPM_CheckHostCollectSwitchAndUpdateFlag(LPM_DISK_T *pstDisk)
{
    // LPM_HOSTINFO_NOT_ASKED covers a disk without a virtual LUN, one without a usable path and a
    // vendor driver without the callback. It differs from MPI_RET_OK, so
    // INTF_LPM_HostInfoForTwFlagUpdate moves on to the next disk.
    if (pstDisk->pstVLun == nullptr) {
        return LPM_HOSTINFO_NOT_ASKED;
    }
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = INTF_LPM_LbSelectOneUseablePath(pstDisk, &stRef);
    if (pstPath == nullptr) {
        return LPM_HOSTINFO_NOT_ASKED;
    }
    VDS_DRIVER_T *pstVds = pstPath->pstVendorDriver;
    const int32_t iRet = (pstVds != nullptr && pstVds->AsyncReportHostInfoSwitchStatus != nullptr)
                             ? pstVds->AsyncReportHostInfoSwitchStatus(pstPath)
                             : LPM_HOSTINFO_NOT_ASKED;
    LPM_INTF_PathDeference(pstPath, &stRef);
    return iRet;
}

void LPM_ReportHostInfoSwitchAnswer(LPM_PATH_T *pstPath, uint32_t uiDiskId, uint32_t uiAdapterStatus,
                                    uint8_t ucScsiStatus, const uint8_t *pucData, uint32_t uiLen)
{
    bool bUsable = uiAdapterStatus == LPM_ADAPTER_STATUS_OK && ucScsiStatus == 0 && pucData != nullptr &&
                   uiLen >= LPM_C7_HEADER_LEN;
    if (bUsable) {
        // The page length is big-endian in bytes 2 and 3: 0x01 0x02 means 258, so at least 262
        // bytes must have arrived. The header length is checked first, because these bytes can't
        // be read before that.
        const uint32_t uiPageLen = static_cast<uint32_t>(pucData[2]) << 8 | pucData[3];
        bUsable = uiLen >= LPM_C7_HEADER_LEN + uiPageLen && (pucData[0] & 0xE0) == 0;
    }
    if (!bUsable) {
        LPM_CAP_LOG(KLS_LOG_DEBUG,
                    "Query hostinfo switch status fail through disk{%u} path{%u}, pia status is {%u}, scsi status is {%u}.",
                    uiDiskId, pstPath->uiPathId, uiAdapterStatus, ucScsiStatus);
        return;
    }
    // A bare header has no status byte, and reading index 4 would go past the data.
    if (uiLen == LPM_C7_HEADER_LEN) {
        LPM_CAP_LOG(KLS_LOG_ERROR,
                    "Process opcode 0xC7 through disk{%u} path{%u} fail, because the page length {%u} is too small.",
                    uiDiskId, pstPath->uiPathId, uiLen);
        return;
    }
    const uint8_t ucStatus = pucData[LPM_C7_HEADER_LEN];
    if (ucStatus == 1) {
        LPM_CAP_LOG(KLS_LOG_INFO, "Find array{sn:%.20s} hostinfo switch status is opening.", pstPath->aucArraySn);
    }
    (void)LPM_UpdateGlobalArraySnFlagBySwitchStatus(ucStatus, pstPath->aucArraySn);
}

int32_t INTF_LPM_HostInfoForTwFlagUpdate(LPM_ARRAY_T *pstArray)
{
    if (pstArray == nullptr) {
        return LPM_PING_DONE;
    }
    const uint8_t ucMajor = pstArray->aucIntfVersion[0];
    const uint8_t ucMinor = pstArray->aucIntfVersion[1];
    // Versions below 2.7 are skipped: 2.6 ends here, while 2.7 and 3.0 go on.
    if (ucMajor < 2 || (ucMajor == 2 && ucMinor < 7)) {
        return LPM_PING_DONE;
    }
    char acSn[LPM_ARRAY_SN_LEN + 1];
    LPM_GetArraySnForSpecialHostInfoCopy(acSn);
    // Another array holds the slot, so this one isn't queried.
    if (acSn[0] != '\0' && !SnEqual(acSn, pstArray->aucArraySn)) {
        return LPM_PING_DONE;
    }
    // With no disks left the slot is emptied, so that a later array can be chosen.
    if (LPM_INTF_DisksGetAllCount() == 0) {
        SpecialSnLock();
        std::memset(g_arraySnForSpecialHostInfoWithTw, 0, sizeof(g_arraySnForSpecialHostInfoWithTw));
        SpecialSnUnlock();
        return LPM_PING_DONE;
    }
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    LPM_DISK_MEM_T *pstMem = DiskSnapshot(&uiCount, &stRef);
    if (pstMem == nullptr) {
        return LPM_PING_DONE;
    }
    // Starts as a failure: if the array has no matching disk, nothing is asked and
    // CheckAndClearHostInfoArraySn frees the slot if this array holds it. The first query that
    // returns OK ends the loop.
    int32_t iRet = LPM_HOSTINFO_NOT_ASKED;
    for (uint32_t i = 0; i < uiCount && iRet != MPI_RET_OK; ++i) {
        LPM_DISK_T *pstDisk = pstMem->ppstBuffer[i];
        if (pstDisk->uiArrayId == pstArray->uiArrayId && (pstDisk->uiSpecialLun & LPM_SPECIAL_LUN_TWINSITE) != 0) {
            iRet = LPM_CheckHostCollectSwitchAndUpdateFlag(pstDisk);
        }
    }
    ReleaseSnapshot(pstMem, uiCount, &stRef);
    (void)CheckAndClearHostInfoArraySn(iRet, pstArray->aucArraySn);
    return LPM_PING_DONE;
}

// ---- the driver's interface version and domain ids ------------------------------------------------------------

uint32_t LPM_GetVXInterfaceVersion()
{
    return g_uiVXInterfaceVersion;
}

void LPM_SetVXInterfaceVersion(uint32_t uiVersion)
{
    g_uiVXInterfaceVersion = uiVersion;
}

// Collects the distinct domain ids of the aligned disks in order of first appearance: ids 5, 7, 5
// give 5, 7 and a count of 2. It also drops the reference on each disk, so the caller must neither
// use nor release the disks afterwards.
uint32_t LPM_GetDomainIdNum(LPM_DISK_T **ppstDisks, uint32_t uiCount, uint16_t *pusIds, uint32_t uiMax,
                            MPI_REF_T *pstRef)
{
    uint32_t uiIds = 0;
    for (uint32_t i = 0; i < uiCount; ++i) {
        LPM_DISK_T *pstDisk = ppstDisks[i];
        MPI_FlagReadLock(&pstDisk->stDiskRwLock);
        // Once uiMax ids are stored, further ones are left out without an error; the loop goes on
        // only to release the remaining disks.
        if (pstDisk->bAlignment == 1 && uiIds < uiMax) {
            bool bKnown = false;
            for (uint32_t j = 0; j < uiIds && !bKnown; ++j) {
                bKnown = pusIds[j] == pstDisk->usDomainId;
            }
            if (!bKnown) {
                pusIds[uiIds++] = pstDisk->usDomainId;
            }
        }
        MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
        LPM_INTF_DiskDeference(pstDisk, pstRef);
    }
    return uiIds;
}

MPI_RESULT_E INTF_LPM_DomainIdsLookupByArray(LPM_ARRAY_T *pstArray, uint32_t uiMax, uint16_t *pusIds,
                                             uint32_t *puiCount)
{
    if (pstArray == nullptr || pusIds == nullptr || puiCount == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    if (LPM_INTF_DisksGetAllCount() == 0) {
        return MPI_RET_FAIL;
    }
    LPM_DISK_MEM_T *pstMem = nullptr;
    if (LPM_DiskMemGet(&pstMem) != MPI_RET_OK || pstMem == nullptr) {
        LPM_CAP_LOG(KLS_LOG_ERROR, "%s.", "Look memory for all disks fail");
        return MPI_RET_FAIL;
    }
    if (pstMem->ppstBuffer == nullptr) {
        LPM_INTF_DiskMemPut(pstMem);
        LPM_CAP_LOG(KLS_LOG_ERROR, "%s.", "Allocate disk memory fail");
        return MPI_RET_FAIL;
    }
    uint32_t uiArrayId = pstArray->uiArrayId;
    MPI_REF_T stRef{};
    const uint32_t uiCount = INTF_LPM_LookupDisksByCondition(pstMem->ppstBuffer, LPM_DISK_MEM_BUF_DISKS, &uiArrayId,
                                                            &stRef, INTF_LPM_PickDiskByArrayId);
    *puiCount = LPM_GetDomainIdNum(pstMem->ppstBuffer, uiCount, pusIds, uiMax, &stRef);
    // Only the buffer is left to give back, as LPM_GetDomainIdNum has already released the disks.
    // A count of zero still returns MPI_RET_OK.
    LPM_INTF_DiskMemPut(pstMem);
    return MPI_RET_OK;
}
