// Disks of the path manager: the disk of an attaching path found or created (a removing disk is
// revived when its vlun's removal can be cancelled), its basic information, and its detach after
// the last TPG went, through an I/O hold-on when the disk allows one.
#include <cstdlib>
#include <cstring>

#include "lpm_perf_stat.h"
#include "kcf.h"
#include "kls_log.h"
#include "kls_print.h"
#include "vlm_aggre.h"
#include "vlm_vlun.h"
#include "lpm_disk_cfg.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lpm_pm.h"
#include "mpi_mem.h"
#include "vds_vendor_data.h"
#include "lpm_lock.h"
#include "lbs.h"
#include "lbs_driver.h"
#include "lpm_holdon.h"
#include "vds_driver.h"
#include "lpm_view.h"

// __VA_OPT__ drops the comma when the format has no arguments, so a plain text message still
// compiles.
#define LPM_DISK_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 50, (level), fmt __VA_OPT__(, ) __VA_ARGS__)
// Goes to the event module instead of the LPM log; the removal of a virtual disk is reported
// through it.
#define LPM_DISK_EVENT(fmt, ...) KLS_LOG(KLS_MOD_EVENT, 50, KLS_LOG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Both values are copied into a disk by LPM_InitDiskRouteMember, so they act as defaults for disks
// created later.
uint32_t g_uiLPMIoRetryTimes = 0;
uint32_t g_uiLPMIoRetryDelay = 0;

// The length told to both configuration lookups, so a value buffer handed to
// LPM_PMDiskParameterGet must have at least this room.
constexpr uint32_t LPM_DISK_PARAM_LEN = 64;
constexpr uint32_t LPM_DISK_DEFAULT_QDEPTH = 2048;
constexpr uint32_t LPM_DISK_DEFAULT_BUSY_RETRIES = 30;
constexpr uint32_t LPM_DISK_DEFAULT_BUSY_DELAY = 10000;
constexpr int32_t LPM_DISK_PATH_ATTACH_TIME = 70000;
constexpr int32_t LPM_DISK_IO_TIMEOUT = 1800;
constexpr int32_t LPM_DISK_PRIORITY_DEFAULT = 3;
constexpr int32_t LPM_OWN_WORK_CHECK_IDLE = 18;
constexpr uint32_t LPM_DISK_FREE_POLL_MS = 100;
// Has two uses: it tells active-active for every array, and for older array versions it also
// stands in for the alignment bit.
constexpr uint32_t LPM_CAP_ACTIVE_ACTIVE_BIT = 7;
constexpr uint32_t LPM_CAP_ALIGNMENT_BIT = 10;
constexpr uint32_t LPM_DISK_NAME_TEXT_MAX = 80;

// Takes one entry of the remove lock and records it in pstRef. When the lock refuses, pstRef is
// left untouched and the caller has no hold on the disk. An entry taken here is given back through
// LPM_INTF_DiskDeference.
bool EnterDisk(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef)
{
    if (MPI_DiyRemoveLockAcquire(&pstDisk->stRemoveLock) == 0) {
        LPM_DISK_LOG(KLS_LOG_WARN, "Acquire RemoveLock failed.");
        return false;
    }
    MPI_Ref_GetItem(pstRef);
    return true;
}

// One disk parameter: the configured value when found and not negative, else the default.
uint32_t DiskParam(LPM_DISK_T *pstDisk, const char *pcKey, const char *pcName, uint32_t uiDefault)
{
    char acValue[LPM_DISK_PARAM_LEN] = {};
    uint32_t uiValue = uiDefault;
    // The minus sign has to be caught before the conversion, because strtoul accepts it and wraps:
    // "-1" would become 4294967295 as a 32-bit value. With this test "-1" for the queue depth
    // yields the default 2048. An empty value also falls back.
    if (LPM_PMDiskParameterGet(pstDisk, pcKey, acValue) == MPI_RET_OK && acValue[0] != '-' &&
        acValue[0] != '\0') {
        // Base 10 is given explicitly so that a leading zero is not read as octal: "010" is 10,
        // not 8.
        uiValue = static_cast<uint32_t>(std::strtoul(acValue, nullptr, 10));
    } else {
        LPM_DISK_LOG(KLS_LOG_DEBUG, "get disk param %s from conf fail, use default value {%u}.", pcName, uiDefault);
    }
    LPM_DISK_LOG(KLS_LOG_DEBUG, "set disk param %s {%u}.", pcName, uiValue);
    return uiValue;
}

// Used when LPM_PMDiskAlloc fails after its locks are up but before the disk owns anything else; a
// disk that got further goes through LPM_PMDiskFree.
void DestroyDiskLocks(LPM_DISK_T *pstDisk)
{
    MPI_DiyRemoveLockDestroy(&pstDisk->stRemoveLock);
    MPI_SpinLockDestroy(&pstDisk->stPerf.stLock);
}

// Removal of a disk whose vlun is not working (creation pending or never asked).
void RemoveAtOnce(LPM_DISK_T *pstDisk)
{
    // Done first, while the disk is still whole, since the last step below frees it.
    INTF_LPM_AlignmentDettach(pstDisk);
    (void)LPM_PMDiskStateSet(pstDisk, QRV_DISK_REMOVING);
    // Frees the disk, so callers must return without touching pstDisk again.
    LPM_PMDiskVLunRemoveDone(pstDisk);
}

// The detach queued at the end of a hold names the disk until it runs: a detach that goes on
// now takes it off the queue first, so that no queued work is left with a freed disk. False
// when it cannot be taken off (it is being run): that work then detaches the disk itself.
// Caller holds the disk's write lock.
bool WithdrawQueuedDetach(LPM_DISK_T *pstDisk)
{
    USI_SELF_FREE_WORK_T *pstWork = pstDisk->pstDetachWork;
    if (pstWork == nullptr) {
        return true;
    }
    // A refused kill means the worker has already picked the work up. LPM_PMDiskDetachWkRoutine
    // will then clear pstDetachWork and carry on with the detach, so the record must stay
    // untouched here.
    if (INTF_USI_WorkKill(&pstWork->stWork) != MPI_RET_OK) {
        return false;
    }
    pstDisk->pstDetachWork = nullptr;
    // The record is normally freed by the wrapper that runs it. A killed work does not run, so its
    // record has to be freed here.
    MPI_MemFree(pstWork, sizeof(USI_SELF_FREE_WORK_T));
    return true;
}

}  // namespace

// ---- lookup-create ------------------------------------------------------------------------------------------

LPM_DISK_T *LPM_PMDiskLookupCreate(LPM_PATH_T *pstPath, MPI_REF_T *pstRef)
{
    // Preset to null because the lookup's result is ignored and the pointer alone tells whether a
    // disk was found.
    LPM_DISK_T *pstDisk = nullptr;
    (void)LPM_INTF_DiskLookupByPath(pstPath, pstRef, &pstDisk);
    if (pstDisk == nullptr) {
        return LPM_CreateDisk(pstPath, pstRef);
    }
    VDS_DRIVER_T *pstVds = pstDisk->pstVendorDriver;
    // The vendor driver may refuse the path although the lookup matched it. No disk is handed out
    // then, so the entry taken by the lookup is returned first. A driver without this hook accepts
    // the path.
    if (pstVds != nullptr && pstVds->DiskMatchAttachPath != nullptr &&
        pstVds->DiskMatchAttachPath(pstDisk, pstPath) != MPI_RET_OK) {
        LPM_INTF_DiskDeference(pstDisk, pstRef);
        return nullptr;
    }
    // A disk in another state is returned as found, still holding the entry the lookup took. A
    // removing one has to be won back from the vlun's removal first.
    if (MPI_AtomicRead(&pstDisk->stDiskState) == QRV_DISK_REMOVING) {
        LPM_DISK_LOG(KLS_LOG_INFO, "find a removing disk {%u} for path {0x%p}.", pstDisk->uiDiskId,
                     static_cast<void *>(pstPath));
        // The vlun is read while the disk is still held; once given back, the disk's detach
        // may free it unless the cancel succeeds.
        VLM_VLUN_T *pstVLun = pstDisk->pstVLun;
        // Copied because the messages below are written after the disk was given back, when
        // pstDisk may no longer be readable.
        const uint32_t uiDiskId = pstDisk->uiDiskId;
        LPM_INTF_DiskDeference(pstDisk, pstRef);
        // If the removal has gone too far to cancel, the old disk is left to finish going away and
        // the path gets a new disk object, so the old pointer is not used on that way.
        if (INTF_VLM_VLunRemoveCancel(pstVLun) != MPI_RET_OK) {
            LPM_DISK_LOG(KLS_LOG_WARN, "cancel disk {%u} removing fail for path {0x%p}.", uiDiskId,
                         static_cast<void *>(pstPath));
            return LPM_CreateDisk(pstPath, pstRef);
        }
        LPM_DISK_LOG(KLS_LOG_INFO, "cancel disk {%u} removing succeed for path {0x%p}.", uiDiskId,
                     static_cast<void *>(pstPath));
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
        // Set directly, because LPM_PMDiskStateSet refuses to move a disk out of
        // QRV_DISK_REMOVING.
        MPI_AtomicSet(&pstDisk->stDiskState, QRV_DISK_REMOVING_CANCEL);
        // The earlier detach left its claim set. Were it not cleared, a later LPM_PMDiskDetach
        // would find the disk "already being detached" and the revived disk could not be removed
        // again. The entry given back above is then taken anew for the caller.
        pstDisk->bDetachStarted = 0;
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        (void)EnterDisk(pstDisk, pstRef);
    }
    LPM_DISK_LOG(KLS_LOG_INFO, "find an existed disk {%u} for path {0x%p} succeed.", pstDisk->uiDiskId,
                 static_cast<void *>(pstPath));
    return pstDisk;
}

// Builds the disk privately, lets the drivers attach, and makes it findable as the last step.
// Returns null when allocation or driver attach fails; on success the disk is meant to be given
// back with LPM_INTF_DiskDeference.
LPM_DISK_T *LPM_CreateDisk(LPM_PATH_T *pstPath, MPI_REF_T *pstRef)
{
    LPM_DISK_T *pstDisk = LPM_PMDiskAlloc(pstPath);
    if (pstDisk == nullptr) {
        LPM_DISK_LOG(KLS_LOG_ERROR, "alloc new disk for path {0x%p} fail.", static_cast<void *>(pstPath));
        return nullptr;
    }
    if (LPM_PMDiskSpecificAttach(pstDisk) != MPI_RET_OK) {
        LPM_DISK_LOG(KLS_LOG_ERROR, "disk {%u} specific attach fail for path {0x%p}.", pstDisk->uiDiskId,
                     static_cast<void *>(pstPath));
        (void)LPM_PMDiskStateSet(pstDisk, QRV_DISK_REMOVING);
        // The disk is not in the list or the table yet, so it is freed directly, without
        // LPM_PMDiskDelete, which would lower a count that was not raised.
        LPM_PMDiskFree(pstDisk);
        return nullptr;
    }
    (void)EnterDisk(pstDisk, pstRef);
    // Comes after the remove lock was entered for the caller: once the disk is in the list others
    // can find it, and by then the creator already has its own hold.
    LPM_PMDiskAdd(pstDisk);
    return pstDisk;
}

// Returns a disk in state QRV_DISK_ALLOC that no lookup can find yet, or null. Until LPM_PMDiskAdd
// runs, its creator is the one who must free it.
LPM_DISK_T *LPM_PMDiskAlloc(LPM_PATH_T *pstPath)
{
    // Valid ids end at LPM_MAX_DISK_NUM - 1, so the preference passed here cannot itself be
    // granted, and a result outside the range means the ids are used up.
    const uint32_t uiId = LPM_INTF_DiskGetFreeId(LPM_MAX_DISK_NUM);
    if (uiId > LPM_MAX_DISK_NUM - 1) {
        LPM_DISK_LOG(KLS_LOG_ERROR, "%s.", "get disk Id fail");
        return nullptr;
    }
    // The zeroed memory is relied upon: pstVLun, pstDetachWork, bDetachStarted and uiNumOfTpgs are
    // not set in this function, and the detach reads them. GFP_ATOMIC keeps the allocation from
    // sleeping.
    auto *pstDisk = static_cast<LPM_DISK_T *>(MPI_ZMemAlloc(sizeof(LPM_DISK_T), kh::GFP_ATOMIC));
    if (pstDisk == nullptr) {
        LPM_DISK_LOG(KLS_LOG_ERROR, "%s.", "allocate disk memory fail");
        return nullptr;
    }
    // Stays null if the whole chain succeeds. Otherwise it holds the text of the first step that
    // failed, as the steps after it are skipped.
    const char *pcFail = nullptr;
    if (MPI_SpinLockInitialize(&pstDisk->stPerf.stLock) != MPI_RET_OK ||
        LPM_ReliabilityPerfStatInit(&pstDisk->stPerfStat) != MPI_RET_OK) {
        pcFail = "init pin lock fail";
    } else if (MPI_DiyRemoveLockInit(&pstDisk->stRemoveLock) != MPI_RET_OK) {
        pcFail = "init remove lock fail";
    } else if (MPI_FlagRwLockRankedInitialize(&pstDisk->stDiskRwLock, 3) != MPI_RET_OK) {
        MPI_DiyRemoveLockDestroy(&pstDisk->stRemoveLock);
        pcFail = "init rw lock fail";
    }
    if (pcFail != nullptr) {
        LPM_DISK_LOG(KLS_LOG_ERROR, "%s.", pcFail);
        LPM_DISK_LOG(KLS_LOG_ERROR, "%s.", "init disk lock fail");
        MPI_MemFree(pstDisk, sizeof(LPM_DISK_T));
        return nullptr;
    }
    // Set before the driver lookup, whose failure message prints the id.
    pstDisk->uiDiskId = uiId;
    if (LPM_PMDiskSpecificDriverInit(pstDisk, pstPath) != MPI_RET_OK) {
        LPM_DISK_LOG(KLS_LOG_ERROR, "%s.", "get disk specific driver fail");
        DestroyDiskLocks(pstDisk);
        LPM_DISK_LOG(KLS_LOG_ERROR, "%s.", "init disk lock fail");
        MPI_MemFree(pstDisk, sizeof(LPM_DISK_T));
        return nullptr;
    }
    // The first path gives the disk its size and identity; later paths are matched against the
    // disk instead of rewriting these fields here.
    pstDisk->ullSectors = pstPath->ullSectors;
    pstDisk->ulBlockSize = static_cast<uint32_t>(pstPath->ulBlockSize);
    pstDisk->ucWwnType = pstPath->ucIdentifierType;
    std::memcpy(pstDisk->aucArraySn, pstPath->aucArraySn, LPM_ARRAY_SN_LEN);
    std::memcpy(pstDisk->UUID, pstPath->ucUUID, LPM_UUID_LEN);
    // Vendor, product, revision and serial number must be in place before LPM_InitDiskRouteMember
    // below, because its configuration lookups build their key from them.
    std::memcpy(pstDisk->aucVendorId, pstPath->aucVendorId, sizeof(pstDisk->aucVendorId));
    std::memcpy(pstDisk->aucProductId, pstPath->aucProductId, sizeof(pstDisk->aucProductId));
    std::memcpy(pstDisk->aucRevisionId, pstPath->aucRevisionId, sizeof(pstDisk->aucRevisionId));
    std::memcpy(pstDisk->aucSn, pstPath->aucSn, sizeof(pstDisk->aucSn));
    pstDisk->ullPLunId = pstPath->ullPLunId;
    pstDisk->uiSpecialLun = pstPath->uiSpecialLun;
    pstDisk->uiSpecialLunAttr = pstPath->uiSpecialLunAttr;
    // Marked unknown until LPM_PMGetDiskBasicInfo brings the device's answer; bDevLunIdValid tells
    // the two cases apart.
    pstDisk->uiDevLunId = -1;
    pstDisk->bDevLunIdValid = 0;

    // Empty lists must point at themselves before use; zeroed memory is not an empty list.
    USI_ListInit(&pstDisk->stList);
    USI_ListInit(&pstDisk->stTpgList);
    for (USI_LIST_T &stList : pstDisk->astTpgPathList) {
        USI_ListInit(&stList);
    }
    pstDisk->bWwnChanged = 0;
    (void)LPM_INTF_LockDiskAlloc(pstDisk);
    // A detach that finds this state removes the disk at once, without asking the vlun side.
    MPI_AtomicSet(&pstDisk->stDiskState, QRV_DISK_ALLOC);
    MPI_AtomicSet(&pstDisk->stNumOfOutstandingCmds, 0);
    MPI_AtomicSet(&pstDisk->stNormalPathNum, 0);
    MPI_AtomicSet(&pstDisk->stDiskPriority, LPM_DISK_PRIORITY_DEFAULT);
    MPI_PercpuSet(&pstDisk->atCmdCount, 0);
    MPI_AtomicSet(&pstDisk->stNoPathCmdCount, 0);
    MPI_AtomicSet(&pstDisk->stLBStreamCount, 0);
    // Comes last, as it reads the identity copied above for its parameter lookups.
    LPM_InitDiskRouteMember(pstDisk, pstPath);
    return pstDisk;
}

// Looks in the vendor section that matches this disk first and in the common section second, so a
// vendor value overrides a common one. A failure of both is returned to the caller, and DiskParam
// turns it into the default.
MPI_RESULT_E LPM_PMDiskParameterGet(LPM_DISK_T *pstDisk, const char *pcKey, char *pcValue)
{
    // Value-initialised, so bytes that the copies below do not cover are zero and cannot disturb
    // the match.
    KCF_VENDOR_KEY_T stKey{};
    std::memcpy(stKey.acVendorId, pstDisk->aucVendorId, sizeof(stKey.acVendorId));
    std::memcpy(stKey.acProductId, pstDisk->aucProductId, sizeof(stKey.acProductId));
    std::memcpy(stKey.acRevision, pstDisk->aucRevisionId, sizeof(stKey.acRevision));
    std::memcpy(stKey.acArraySn, pstDisk->aucSn, sizeof(stKey.acArraySn));
    uint32_t uiLen = 0;
    if (INTF_KCF_VendorLookup(&stKey, pcKey, pcValue, LPM_DISK_PARAM_LEN, &uiLen) == MPI_RET_OK) {
        LPM_DISK_LOG(KLS_LOG_DEBUG, "get param {%s} from vendor conf for disk id {%u} succeed.", pcKey, pstDisk->uiDiskId);
        return MPI_RET_OK;
    }
    LPM_DISK_LOG(KLS_LOG_DEBUG, "get param {%s} from vendor conf for disk id {%u} fail, try common conf.", pcKey,
                 pstDisk->uiDiskId);
    // Writes into the same buffer, with the same length limit, as the failed vendor lookup.
    const MPI_RESULT_E eRet = INTF_KCF_CommonLookup(pcKey, pcValue, LPM_DISK_PARAM_LEN, &uiLen);
    if (eRet == MPI_RET_OK) {
        LPM_DISK_LOG(KLS_LOG_DEBUG, "get param {%s} from common conf for disk id {%u} succeed.", pcKey, pstDisk->uiDiskId);
    } else {
        LPM_DISK_LOG(KLS_LOG_DEBUG, "get param {%s} from common conf for disk id {%u} fail.", pcKey, pstDisk->uiDiskId);
    }
    return eRet;
}

// Sets the I/O tunables, statistics and capability flags of a disk under construction. It expects
// the disk's identity to be filled in and its memory to be zeroed.
void LPM_InitDiskRouteMember(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath)
{
    pstDisk->ulLBStreamThreshold = 1;
    pstDisk->iPathAttachTime = LPM_DISK_PATH_ATTACH_TIME;
    pstDisk->uiMaxCmdQDepth = DiskParam(pstDisk, "max_qdepth_per_disk", "MaxCmdQDepth", LPM_DISK_DEFAULT_QDEPTH);
    pstDisk->uiMaxBusyRetries = DiskParam(pstDisk, "max_busy_retries", "MaxBusyRetries", LPM_DISK_DEFAULT_BUSY_RETRIES);
    pstDisk->uiBusyRetryDelay = DiskParam(pstDisk, "busy_retry_delay", "BusyRetryDelay", LPM_DISK_DEFAULT_BUSY_DELAY);
    (void)LPM_INTF_FailoverDiskAlloc(pstDisk);
    pstDisk->bLbController = 0;
    // Taken by value: a later LPM_SetIoRetryTimes or LPM_SetIoRetryDelay does not reach this disk
    // through the globals.
    pstDisk->uiMaxCmdRetries = g_uiLPMIoRetryTimes;
    pstDisk->uiCmdRetryDelay = g_uiLPMIoRetryDelay;
    pstDisk->iIoTimeout = LPM_DISK_IO_TIMEOUT;
    for (LPM_DELAY_STAT_T &stStat : pstDisk->astDelayStat) {
        // The third value starts at the largest 64-bit number, so a first real sample compares
        // below it.
        stStat = {0, 0, ~0ULL};
    }
    pstDisk->ullDelayStatEnd = 0;
    // One byte less than the field is written, so the last byte keeps the zero of the allocation
    // and the name stays terminated.
    std::strncpy(pstDisk->szDeviceName, "unknown", sizeof(pstDisk->szDeviceName) - 1);
    pstDisk->uiNumInPathSet = 0;
    USI_ListInit(&pstDisk->stRRPathSetList);
    pstDisk->uiNumOfPathSets = 0;
    LPM_INTF_HoldOnDiskAlloc(pstDisk);
    MPI_AtomicSet(&pstDisk->stOwnerWorkCheckState, LPM_OWN_WORK_CHECK_IDLE);
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    pstDisk->ulCreateTime = stNow.ullSeconds;
    const uint32_t uiCap = pstPath->capability[0];
    // Shifts bit 7 down to the lowest place and masks it, so capability 0x80 gives 1 and 0x400
    // gives 0.
    pstDisk->bActiveActive = static_cast<uint8_t>((uiCap >> LPM_CAP_ACTIVE_ACTIVE_BIT) & 1u);
    const uint8_t ucMajor = pstPath->aucArrayVersion[0];
    const uint8_t ucMinor = pstPath->aucArrayVersion[2];
    // The version bytes are compared as numbers, not as digit characters. Major 2 with minor 8 is
    // still old, while 2 with 9 and 3 with 0 are new. A capability of 0x400 therefore sets
    // bAlignment for 2/9 through bit 10, but leaves it 0 for 2/8, where bit 7 is read.
    const bool bNew = ucMajor > 2 || (ucMajor == 2 && ucMinor > 8);
    pstDisk->bAlignment =
        static_cast<uint8_t>((uiCap >> (bNew ? LPM_CAP_ALIGNMENT_BIT : LPM_CAP_ACTIVE_ACTIVE_BIT)) & 1u);
    pstDisk->uiSharedCardFlag = pstPath->uiSharedCardFlag;
    MPI_AtomicSet(&pstDisk->stTwPriority, 1);
}

MPI_RESULT_E LPM_PMDiskSpecificDriverInit(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath)
{
    // A load-balancing driver is required and its absence fails the disk's creation. The vendor
    // driver may be null, which is why its users test it before a call.
    pstDisk->lb = LPM_PMPathLBDriverLookup(pstPath);
    if (pstDisk->lb == nullptr) {
        LPM_DISK_LOG(KLS_LOG_ERROR, "lookup disk Id {%u} LB driver fail for path {%p}.", pstDisk->uiDiskId,
                     static_cast<void *>(pstPath));
        return MPI_RET_FAIL;
    }
    pstDisk->pstVendorDriver = pstPath->pstVendorDriver;
    return MPI_RET_OK;
}

// Attaches the load-balancing driver first and the vendor driver second. A missing hook counts as
// success, so a disk without hooks attaches.
MPI_RESULT_E LPM_PMDiskSpecificAttach(LPM_DISK_T *pstDisk)
{
    MPI_RESULT_E eRet = MPI_RET_OK;
    if (pstDisk->lb != nullptr && pstDisk->lb->pfnDiskAttach != nullptr) {
        eRet = pstDisk->lb->pfnDiskAttach(pstDisk);
    }
    if (eRet != MPI_RET_OK) {
        LPM_DISK_LOG(KLS_LOG_ERROR, "disk Id {%u} LB driver attach operation fail for disk {%p}.", pstDisk->uiDiskId,
                     static_cast<void *>(pstDisk));
        return eRet;
    }
    VDS_DRIVER_T *pstVds = pstDisk->pstVendorDriver;
    if (pstVds != nullptr && pstVds->DiskAttach != nullptr) {
        eRet = pstVds->DiskAttach(pstDisk);
    }
    if (eRet != MPI_RET_OK) {
        // The load-balancing driver attached before the vendor driver failed, so its part is
        // undone here and the vendor's error is returned.
        if (pstDisk->lb != nullptr && pstDisk->lb->pfnDiskDetach != nullptr) {
            pstDisk->lb->pfnDiskDetach(pstDisk);
        }
        LPM_DISK_LOG(KLS_LOG_ERROR, "disk Id {%u} Vendor driver attach operation fail for disk {%p}.",
                     pstDisk->uiDiskId, static_cast<void *>(pstDisk));
    }
    return eRet;
}

// Runs from LPM_PMDiskFree after the waiting is over and before the disk's parts are released,
// because the hooks are handed the disk itself.
void LPM_PMDiskSpecificDetach(LPM_DISK_T *pstDisk)
{
    if (pstDisk->lb != nullptr && pstDisk->lb->pfnDiskDetach != nullptr) {
        pstDisk->lb->pfnDiskDetach(pstDisk);
    }
    if (pstDisk->pstVendorDriver != nullptr && pstDisk->pstVendorDriver->DiskDetach != nullptr) {
        pstDisk->pstVendorDriver->DiskDetach(pstDisk);
    }
}

// ---- list, table, state -------------------------------------------------------------------------------------

void LPM_PMDiskAdd(LPM_DISK_T *pstDisk)
{
    // One hold of the write lock covers the count, the list, the UUID index and the table slot, so
    // a reader under the lock does not meet a half-added disk.
    LPM_WriteLockForDisksListRwLock();
    LPM_IncreaseDisksCount();
    USI_ListAddTail(&pstDisk->stList, LPM_GetDisksList());
    LPM_DiskUuidIndexAdd(pstDisk);
    pstDisk->bQuiesceBusyRecover = 1;
    pstDisk->uiIoCount = 0;
    // The table setter returns nothing for a refused id, so validity is worked out here. The
    // message waits until the lock is released.
    const bool bValid = pstDisk->uiDiskId < LPM_MAX_DISK_NUM;
    LPM_SetDiskToDisksGroupById(pstDisk->uiDiskId, pstDisk);
    LPM_UnLockForDisksListRwLock();
    if (!bValid) {
        LPM_DISK_LOG(KLS_LOG_ERROR, "%s.", "set disk group fail,because disk id is invalid");
    }
}

// Undoes LPM_PMDiskAdd under the same lock. It takes the disk out of sight but does not free it;
// users who found it earlier are waited for in LPM_PMDiskFree.
void LPM_PMDiskDelete(LPM_DISK_T *pstDisk)
{
    LPM_WriteLockForDisksListRwLock();
    LPM_DecreaseDisksCount();
    USI_ListDelInit(&pstDisk->stList);
    LPM_DiskUuidIndexDelete(pstDisk);
    const bool bValid = pstDisk->uiDiskId < LPM_MAX_DISK_NUM;
    // Empties the slot, so a lookup by id stops finding the disk before its memory goes.
    LPM_SetDiskToDisksGroupById(pstDisk->uiDiskId, nullptr);
    LPM_UnLockForDisksListRwLock();
    if (!bValid) {
        LPM_DISK_LOG(KLS_LOG_ERROR, "%s.", "set disk group fail,because disk id is invalid");
    }
}

// QRV_DISK_REMOVING is sticky: once it is set, a later call changes nothing and returns
// MPI_RET_FAIL, even when it asks for the same state. Test and write share one hold of the lock,
// so two callers cannot both pass the test.
MPI_RESULT_E LPM_PMDiskStateSet(LPM_DISK_T *pstDisk, uint32_t uiState)
{
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    const bool bRemoving = static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stDiskState)) == QRV_DISK_REMOVING;
    if (!bRemoving) {
        MPI_AtomicSet(&pstDisk->stDiskState, static_cast<int32_t>(uiState));
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    return bRemoving ? MPI_RET_FAIL : MPI_RET_OK;
}

void LPM_PMGetDiskBasicInfo(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath)
{
    VDS_DRIVER_T *pstVds = pstDisk->pstVendorDriver;
    if (pstVds == nullptr || pstVds->ReportDiskBasicInfo == nullptr) {
        return;
    }
    // Zeroed because the report's result is ignored: a driver that fills in nothing leaves empty
    // names and an id marked invalid, not stray memory.
    VDS_DISK_BASIC_INFO_T stInfo{};
    (void)pstVds->ReportDiskBasicInfo(&stInfo, pstPath);
    // The device's words are not trusted for lengths: the alias ends within its room and the
    // name takes at most 80 characters.
    std::memcpy(pstDisk->szDiskAlias, stInfo.szDiskName, LPM_DISK_ALIAS_LEN);
    pstDisk->szDiskAlias[LPM_DISK_ALIAS_LEN - 1] = '\0';
    pstDisk->uiDevLunId = static_cast<int32_t>(stInfo.uiDevLunId);
    pstDisk->bDevLunIdValid = stInfo.bDevLunIdValid;
    uint32_t uiLen = stInfo.uiArrayNameLen;
    // A reported length of 200 is cut to 80, while 12 stays 12.
    if (uiLen > LPM_DISK_NAME_TEXT_MAX) {
        uiLen = LPM_DISK_NAME_TEXT_MAX;
    }
    // Clears the remains of an earlier, longer name; these zeros also end the new text, as the
    // copy below adds no terminator.
    std::memset(pstDisk->szArrayName, 0, sizeof(pstDisk->szArrayName));
    std::memcpy(pstDisk->szArrayName, stInfo.szArrayName, uiLen);
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    // Hash factor, domain and view data are kept for alignment disks; other disks are finished
    // once their names and LUN id are stored.
    if (pstDisk->bAlignment != 1) {
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        return;
    }
    pstDisk->uiHashFactor = stInfo.hashFactor;
    pstDisk->usDomainId = stInfo.domainid;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    // Called after the disk's lock is released, with the same report that supplied the fields
    // above.
    INTF_LPM_InitViewDiskInfo(pstDisk, &stInfo);
    LPM_DISK_LOG(KLS_LOG_INFO,
                 "Attach alignment disk{%u} hashFactor{%u} domainid{%u} granularity{%u} skipStep{%u} "
                 "sliceSizeShiftInByte{%u} sliceIdShift{%u} aaFlag{%u} success.",
                 pstDisk->uiDiskId, stInfo.hashFactor, stInfo.domainid, stInfo.granularity, stInfo.skipStep,
                 stInfo.sliceSizeShiftInByte, stInfo.sliceIdShift, pstDisk->bAlignment);
}

// ---- detach --------------------------------------------------------------------------------------------------------

void LPM_PMDiskDetach(LPM_DISK_T *pstDisk)
{
    // Starting the hold writes the disk's hold-on fields: take the write lock.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    // A TPG that is still attached, or came back while a queued detach was waiting, keeps the
    // disk.
    if (pstDisk->uiNumOfTpgs != 0) {
        LPM_DISK_LOG(KLS_LOG_INFO, "disk {%u} still have {%u} tpgs, the disk is not removable.", pstDisk->uiDiskId,
                     pstDisk->uiNumOfTpgs);
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        return;
    }
    // Leaving early here means a removal already under way is not started twice.
    const auto uiState = static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stDiskState));
    if (uiState == QRV_DISK_REMOVING || uiState == QRV_DISK_REMOVED) {
        LPM_DISK_LOG(KLS_LOG_WARN, "disk {%u} state is {%lu}, the disk is not removable.", pstDisk->uiDiskId,
                     static_cast<unsigned long>(uiState));
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        return;
    }
    // A revived disk whose attach failed before it got a TPG again has no path that could end
    // its revival: it goes like any other disk without TPG.
    LPM_DISK_LOG(KLS_LOG_INFO, "start to detach a disk {%u}.", pstDisk->uiDiskId);
    // The hold-on decides whether the disk waits for a path to come back or leaves now.
    if (LPM_INTF_HoldOnStartPend(pstDisk) == 1) {
        // The disk stays listed and unclaimed while it is held, so a returning path can still find
        // it.
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        return;
    }
    // The detach is claimed under the lock: a second caller (a hold ending as a TPG attach
    // fails) finds it taken instead of removing the disk a second time.
    if (pstDisk->bDetachStarted != 0) {
        LPM_DISK_LOG(KLS_LOG_WARN, "disk {%u} is already being detached.", pstDisk->uiDiskId);
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        return;
    }
    // On failure bDetachStarted is still 0, which the running work needs in order to pass the test
    // above. When that work is itself the caller, it has already cleared pstDetachWork and the
    // withdrawal succeeds trivially.
    if (!WithdrawQueuedDetach(pstDisk)) {
        LPM_DISK_LOG(KLS_LOG_INFO, "disk {%u} is left to its queued detach.", pstDisk->uiDiskId);
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        return;
    }
    pstDisk->bDetachStarted = 1;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    // Called without the lock, because the steps inside take the same lock again through
    // LPM_PMDiskStateSet and may free the disk together with it.
    LPM_INTF_PMDiskDoDetach(pstDisk);
}

// Chooses the way out by state. A disk whose vlun creation is pending or was not asked for is
// removed at once; otherwise the vlun is removed first and its completion finishes the disk.
// Expects the claim made by LPM_PMDiskDetach, and pstDisk may be freed on return.
void LPM_INTF_PMDiskDoDetach(LPM_DISK_T *pstDisk)
{
    if (MPI_AtomicRead(&pstDisk->stDiskState) == QRV_DISK_INIT) {
        LPM_DISK_LOG(KLS_LOG_INFO, "disk {%u} is in init state, try to cancel disk create.", pstDisk->uiDiskId);
        MPI_REF_T stRef{};
        // The disk may have joined an existing vlun with the same serial number; if so, leaving
        // that aggregate is enough and no creation has to be cancelled.
        VLM_VLUN_T *pstVLun = VLM_INTF_LookupVlunBySn(pstDisk->aucSn, LPM_DISK_SN_LEN, &stRef);
        if (pstVLun != nullptr) {
            const MPI_RESULT_E eRet = VLM_INTF_AggreDettach(pstVLun, pstDisk);
            // Given back whatever the outcome, and before the disk is removed below.
            INTF_VLM_VLunDeference(pstVLun);
            if (eRet == MPI_RET_OK) {
                RemoveAtOnce(pstDisk);
                return;
            }
        }
        if (INTF_VLM_VLunCreateCancel(pstDisk) == MPI_RET_OK) {
            LPM_DISK_LOG(KLS_LOG_INFO, "cancel disk {%u} create succeed, remove disk immediately.", pstDisk->uiDiskId);
            RemoveAtOnce(pstDisk);
            return;
        }
        // The state is read again because the creation may have completed while the cancel was
        // being tried. If it is no longer QRV_DISK_INIT, a vlun may exist and the ordinary removal
        // further down applies.
        if (MPI_AtomicRead(&pstDisk->stDiskState) == QRV_DISK_INIT) {
            LPM_DISK_LOG(KLS_LOG_WARN, "cancel disk {%u} create fail, need to remove it.", pstDisk->uiDiskId);
            RemoveAtOnce(pstDisk);
            return;
        }
    }
    if (MPI_AtomicRead(&pstDisk->stDiskState) == QRV_DISK_ALLOC) {
        LPM_DISK_LOG(KLS_LOG_INFO, "disk {%u} is in alloc state, remove the disk immediately.", pstDisk->uiDiskId);
        RemoveAtOnce(pstDisk);
        return;
    }
    LPM_DISK_LOG(KLS_LOG_INFO, "call vlm for disk {%u} that will be detached from lpm.", pstDisk->uiDiskId);
    INTF_LPM_AlignmentDettach(pstDisk);
    // Set before the vlun's removal is asked for, so that a path attaching meanwhile sees a
    // removing disk in LPM_PMDiskLookupCreate and can try to cancel.
    MPI_AtomicSet(&pstDisk->stDiskState, QRV_DISK_REMOVING);
    if (pstDisk->pstVLun == nullptr) {
        // No vlun was ever stored (a command device): nothing to wait for.
        LPM_PMDiskVLunRemoveDone(pstDisk);
        return;
    }
    // LPM_PMDiskVLunRemoveDone is handed over as the completion and frees the disk, so pstDisk is
    // not used after this call.
    INTF_VLM_VLunRemove(pstDisk->pstVLun, pstDisk, LPM_PMDiskVLunRemoveDone);
}

void LPM_INTF_PMDiskDoDetachInPathMgtWq(LPM_DISK_T *pstDisk)
{
    USI_WORKQUEUE_T *pstQueue = INTF_LPM_GetPathManagerWkq();
    // Queued under the disk's lock, against the detach that withdraws it: one detach waits per
    // disk, and none once a TPG came back or the disk's detach began.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    if (pstDisk->pstDetachWork != nullptr || pstDisk->bDetachStarted != 0 || pstDisk->uiNumOfTpgs != 0) {
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        return;
    }
    // Allocated with the disk's lock held, hence GFP_ATOMIC, which does not sleep.
    auto *pstWork = static_cast<USI_SELF_FREE_WORK_T *>(MPI_ZMemAlloc(sizeof(USI_SELF_FREE_WORK_T), kh::GFP_ATOMIC));
    if (pstWork == nullptr || pstQueue == nullptr) {
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        LPM_DISK_LOG(KLS_LOG_ERROR, "%s.", "alloc work context mem for work fail");
        // Covers the case where the memory was there but the queue was not.
        if (pstWork != nullptr) {
            MPI_MemFree(pstWork, sizeof(USI_SELF_FREE_WORK_T));
        }
        return;
    }
    pstWork->pContext = pstDisk;
    pstWork->pfnInnerRoutine = LPM_PMDiskDetachWkRoutine;
    // The wrapper runs pfnInnerRoutine on pContext and then frees the record, so the routine must
    // not free it itself.
    INTF_USI_SetWork(&pstWork->stWork, 0, 0, pstWork, USI_INTF_ExecuteAndFreeWork);
    // Stored before scheduling and under the lock. The routine's first step takes the same lock,
    // so even a worker that starts at once cannot clear the pointer before it is set.
    pstDisk->pstDetachWork = pstWork;
    INTF_USI_WorkQueueSchedule(pstQueue, &pstWork->stWork);
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
}

void LPM_PMDiskDetachWkRoutine(void *pArg)
{
    auto *pstDisk = static_cast<LPM_DISK_T *>(pArg);
    // Running, the work is no longer the queue's to withdraw; its record goes when it returns.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    // Cleared before the detach below, which would otherwise try to kill the very work it is
    // running in.
    pstDisk->pstDetachWork = nullptr;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    // Takes the lock itself, so it is called after the unlock. It checks TPGs and state afresh, as
    // both may have changed while the work was queued.
    LPM_PMDiskDetach(pstDisk);
}

// Common end of every removal, called directly or as the vlun's completion. The disk is unlisted
// first, so no new lookup finds it, and freed second; pstDisk is invalid afterwards.
void LPM_PMDiskVLunRemoveDone(LPM_DISK_T *pstDisk)
{
    LPM_PMDiskDelete(pstDisk);
    // Written before the free because it reads the disk's names. The array serial is limited to 20
    // characters, so it need not be terminated.
    LPM_DISK_EVENT("[%u][%.20s][%u][%lu]Remove virtual disk: LUN name {%s}, WWN{%s}, SpecialLun {%.19s}.",
                   LPM_EVENT_LEVEL_NORMAL, pstDisk->aucArraySn, LPM_EVENT_LEVEL_FAILED,
                   static_cast<unsigned long>(KLS_GetEventLogTranNum()), pstDisk->szDiskAlias, pstDisk->aucSn,
                   LPM_GetDiskSpecialLunName(pstDisk->uiSpecialLun));
    LPM_PMDiskFree(pstDisk);
    // Follows the free, when the disk's table slot is empty again, and takes no disk argument.
    LPM_PMRetryAttachMgtWq();
}

// Waits for the disk's users before releasing its parts, so it may sleep and must not be called
// under a spin lock or by a thread that still holds its own entry of the remove lock, which would
// wait for itself.
void LPM_PMDiskFree(LPM_DISK_T *pstDisk)
{
    // Commands that wait without a path still refer to the disk, so their count has to reach zero;
    // it is polled every 100 ms.
    while (MPI_AtomicRead(&pstDisk->stNoPathCmdCount) != 0) {
        MPI_Sleep(LPM_DISK_FREE_POLL_MS);
    }
    // The waiting release gives up an entry of its own, so one is taken first. It then returns
    // once the other holders have left.
    if (MPI_DiyRemoveLockAcquire(&pstDisk->stRemoveLock) == 0) {
        LPM_DISK_LOG(KLS_LOG_WARN, "Acquire RemoveLock failed.");
    } else {
        (void)MPI_DiyRemoveLockReleaseAndWait(&pstDisk->stRemoveLock);
    }
    // Placed after the wait, so the driver hooks do not run beside code that still holds the disk.
    LPM_PMDiskSpecificDetach(pstDisk);
    MPI_DiyRemoveLockDestroy(&pstDisk->stRemoveLock);
    LPM_INTF_LockDiskFree(pstDisk);
    LPM_INTF_HoldOnDiskFree(pstDisk);
    LPM_INTF_FailoverDiskFree(pstDisk);
    LBS_PathSnapFree(pstDisk);
    INTF_LPM_FreeDiskAlignInfo(pstDisk);
    MPI_SpinLockDestroy(&pstDisk->stPerf.stLock);
    LPM_DISK_LOG(KLS_LOG_DEBUG, "free a disk {0x%p} Id {%u} succeed.", static_cast<void *>(pstDisk), pstDisk->uiDiskId);
    // The last use of the disk; the message above still needed its id.
    MPI_MemFree(pstDisk, sizeof(LPM_DISK_T));
}

// ---- configuration -------------------------------------------------------------------------------------------------

void INTF_LPM_PmDiskUpdateAllCfg(LPM_DISK_T *pstDisk)
{
    MPI_REF_T stRef{};
    // Looked up by serial number instead of through pstDisk->pstVLun, which also gives a reference
    // that keeps the vlun in place during the update.
    VLM_VLUN_T *pstVLun = VLM_INTF_LookupVlunBySn(pstDisk->aucSn, LPM_DISK_SN_LEN, &stRef);
    if (pstVLun == nullptr) {
        LPM_DISK_LOG(KLS_LOG_ERROR, "find vlun fail by disk{%u} sn{%s}.", pstDisk->uiDiskId, pstDisk->aucSn);
        return;
    }
    INTF_LPM_PmDiskUpdateAllCfgWithVlun(pstDisk, pstVLun);
    INTF_VLM_VLunDeference(pstVLun);
}

void INTF_LPM_PmDiskUpdateAllCfgWithVlun(LPM_DISK_T *pstDisk, VLM_VLUN_T *pstVLun)
{
    if (pstDisk == nullptr || pstVLun == nullptr) {
        return;
    }
    // The array serial goes along for a common vlun. For another type null is passed instead.
    LPM_INTF_DiskSetAllConfig(pstDisk, pstVLun->ucType == VLM_VLUN_TYPE_COMMON ? pstDisk->aucArraySn : nullptr);
}

uint32_t LPM_GetIoRetryTimes()
{
    return g_uiLPMIoRetryTimes;
}

// Affects disks created from now on; those already there keep the count copied into
// uiMaxCmdRetries.
void LPM_SetIoRetryTimes(uint32_t uiTimes)
{
    g_uiLPMIoRetryTimes = uiTimes;
}

uint32_t LPM_GetIoRetryDelay()
{
    return g_uiLPMIoRetryDelay;
}

// Like the retry count, the delay is picked up when a disk is created and is not pushed to
// existing disks here.
void LPM_SetIoRetryDelay(uint32_t uiDelay)
{
    g_uiLPMIoRetryDelay = uiDelay;
}
