// Physical paths: id allocation, lookup-or-create, allocation, attach with the TPG and HBA
// enable entries, the LUN count and its remove delay, detach, the obsolete-path task and free.
#include <cstring>

#include "lpm_perf_stat.h"
#include "kls_log.h"
#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_path_release.h"
#include "lpm_phypath.h"
#include "lpm_ping.h"
#include "lpm_reliab.h"
#include "lpm_array_capability.h"
#include "lpm_pm.h"
#include "vds_driver.h"
#include "lpm_view.h"

// __VA_OPT__ emits the comma only when arguments follow the format, so a bare message such as the
// one for a failed allocation still compiles.
#define LPM_PHYPATH_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 55, (level), fmt __VA_OPT__(, ) __VA_ARGS__)
#define LPM_EVENT_LOG(fmt, ...) \
    KLS_LOG(KLS_MOD_EVENT, 55, KLS_LOG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)

// Where the next id search starts: one past the id handed out last. After the highest id has been
// given out it equals LPM_PHYPATH_ID_COUNT, which is no valid id, so it has to be range-checked
// before it is used as one.
uint32_t g_uiLPMPhyPathId = 0;
// Counts attached physical paths. AttachNewPhyPath raises it and LPM_INTF_PMPhyPathDetach lowers
// it, both under the arrays-list write lock; an object that is allocated but not yet attached is
// not in it.
uint32_t g_uiLPMPhyPathesCount = 0;
// Seconds a physical path without LUNs is kept. Each object holds its own copy, taken at
// allocation and again when its LUN count drops to 0, so a new setting does not change the delay
// of paths that are already waiting.
uint64_t g_ulLPMPypathRemoveDelayTime = LPM_PHYPATH_REMOVE_DELAY_DEFAULT;

namespace {

// Ids of attached physical paths, kept at attach and detach under the arrays-list lock, so that
// an id search costs a few word tests instead of a walk of every array per candidate.
constexpr uint32_t LPM_ID_WORD_BITS = 64;
// One bit per id: id 130 is bit 2 of word 2. The integer division drops a remainder, so
// LPM_PHYPATH_ID_COUNT has to be a multiple of 64 for the highest ids to have a word.
uint64_t g_aullPhyPathIdInUse[LPM_PHYPATH_ID_COUNT / LPM_ID_WORD_BITS] = {};

// An id above LPM_MAX_PHYPATH_ID is ignored, since it would index past the table. Setting a set
// bit or clearing a clear one changes nothing. The word is shared by 64 ids and is read, changed
// and written back without a lock here, so the caller must hold the arrays-list lock for writing.
void IdMark(uint32_t uiId, bool bInUse)
{
    if (uiId > LPM_MAX_PHYPATH_ID) {
        return;
    }
    // The constant must be 64 bits wide: the shift goes up to 63, which is undefined for a plain
    // int.
    const uint64_t ullBit = 1ULL << (uiId % LPM_ID_WORD_BITS);
    if (bInUse) {
        g_aullPhyPathIdInUse[uiId / LPM_ID_WORD_BITS] |= ullBit;
    } else {
        g_aullPhyPathIdInUse[uiId / LPM_ID_WORD_BITS] &= ~ullBit;
    }
}

// Has no range check, so the caller must have bounded the id. The shift binds tighter than the
// mask: the id's bit is moved to bit 0 first and then isolated.
bool IdInUse(uint32_t uiId)
{
    return (g_aullPhyPathIdInUse[uiId / LPM_ID_WORD_BITS] >> (uiId % LPM_ID_WORD_BITS) & 1ULL) != 0;
}

// The lowest free id in [uiFrom, uiTo), or LPM_INVALID_ID.
uint32_t FirstFreeId(uint32_t uiFrom, uint32_t uiTo)
{
    uint32_t uiId = uiFrom;
    // Each round tests what is left of one table word, so full words cost one comparison for up to
    // 64 ids.
    while (uiId < uiTo) {
        // The word is inverted before it is shifted, so a 1 means free and bit 0 stands for uiId
        // itself. From id 70 with 70 and 71 taken and 72 free, word 1 is shifted by 6, two
        // trailing zeros are counted and 72 is found. The zeros shifted in at the top read as
        // taken, so no id of the next word is reported by mistake.
        const uint64_t ullFree = ~g_aullPhyPathIdInUse[uiId / LPM_ID_WORD_BITS] >> (uiId % LPM_ID_WORD_BITS);
        // The trailing-zero count is undefined for 0, so a word without a free id must not reach
        // it.
        if (ullFree != 0) {
            const uint32_t uiFound = uiId + static_cast<uint32_t>(__builtin_ctzll(ullFree));
            // The hit can lie in the same word but past the range: for [0, 70) with 75 as the
            // lowest free id the answer is LPM_INVALID_ID. No further search is needed, because
            // the hit is the lowest free id from uiId on.
            return uiFound < uiTo ? uiFound : LPM_INVALID_ID;
        }
        // Goes to the first id of the next word, for example from 70 to 128, so only the first
        // round can start in the middle of a word.
        uiId = (uiId / LPM_ID_WORD_BITS + 1) * LPM_ID_WORD_BITS;
    }
    return LPM_INVALID_ID;
}

struct LPM_DISK_SPECIAL_MAP_T {
    uint32_t uiBit;
    const char *pcName;
};

const LPM_DISK_SPECIAL_MAP_T g_stDiskSpecialMap[] = {
    {0x1, "thin lun"},
    {0x10, "command lun"},
    {0x20, "snapshot lun"},
    {0x1000000, "PE lun"},
};

// Gives null when the path has no TPG or the TPG has no disk. It takes no reference on the disk,
// so the caller must not rely on the pointer longer than the path's own links hold.
LPM_DISK_T *PathDisk(const LPM_PATH_T *pstPath)
{
    return pstPath->pstTpg != nullptr ? pstPath->pstTpg->pstDisk : nullptr;
}

// Ends the use of an entry found by INTF_LPM_ArrayTpgLookup: the entry's remove lock first, then
// the item tracked in pstRef, which may be null. The entry must not be touched afterwards.
void TpgEnableDeference(LPM_TPG_ENABLE_T *pstEntry, MPI_REF_T *pstRef)
{
    MPI_DiyRemoveLockRelease(&pstEntry->stRemoveLock);
    if (pstRef != nullptr) {
        MPI_Ref_PutItem(pstRef->uiSno);
    }
}

// Looks at all LPM_ARRAY_SN_LEN bytes rather than the first one, so a serial number that starts
// with a zero byte but has data behind it does not count as empty.
bool IsEmptySn(const char *pcSn)
{
    for (uint32_t i = 0; i < LPM_ARRAY_SN_LEN; ++i) {
        if (pcSn[i] != '\0') {
            return false;
        }
    }
    return true;
}

// Vendor page C4 (special attributes) through the path's driver; *puiPriority preset by the caller.
MPI_RESULT_E LPM_VdsPathSpecialAttr(LPM_PATH_T *pstPath, uint32_t *puiPriority)
{
    // A driver without this routine gives the same result as a failed inquiry, and *puiPriority is
    // then left as the caller set it.
    if (pstPath == nullptr || pstPath->pstVendorDriver == nullptr || puiPriority == nullptr ||
        pstPath->pstVendorDriver->ReportPhypathSpecialAttr == nullptr) {
        return MPI_RET_FAIL;
    }
    return pstPath->pstVendorDriver->ReportPhypathSpecialAttr(pstPath, puiPriority);
}

}  // namespace

// ---- counters, settings, ids -----------------------------------------------------------------------

uint64_t LPM_GetPypathRemoveDelayTime()
{
    return g_ulLPMPypathRemoveDelayTime;
}

void LPM_SetPypathRemoveDelayTime(uint64_t ulSeconds)
{
    g_ulLPMPypathRemoveDelayTime = ulSeconds;
}

uint32_t LPM_GetPhyPathesCount()
{
    return g_uiLPMPhyPathesCount;
}

// A plain increment without a lock: the caller must hold the arrays-list write lock, as
// AttachNewPhyPath does.
void LPM_IncreasePhyPathesCount()
{
    ++g_uiLPMPhyPathesCount;
}

// Stops at 0, so an unpaired call cannot wrap the count to 4294967295. Like the increase, it
// relies on the caller's write lock.
void LPM_DecreasePhyPathesCount()
{
    if (g_uiLPMPhyPathesCount > 0) {
        --g_uiLPMPhyPathesCount;
    }
}

// Answers from the id table, so an id that was handed out but whose physical path is not yet
// attached still reads as 0. An id out of range also gives 0; the test stands before IdInUse
// because that function does not check.
uint8_t LPM_IsPathIdAlreadyInUse(uint32_t uiId)
{
    if (uiId > LPM_MAX_PHYPATH_ID) {
        return 0;
    }
    LPM_ReadLockForArraysListRwLock();
    const bool bInUse = IdInUse(uiId);
    LPM_UnLockForArraysListRwLock();
    return bInUse ? 1 : 0;
}

// From the rotating index up to the last id, then from 0 below the index: freed ids come back
// only after the index has wrapped.
MPI_RESULT_E LPM_GetAvailablePhyPathId(uint32_t *puiId)
{
    LPM_ReadLockForArraysListRwLock();
    uint32_t uiId = LPM_INVALID_ID;
    // False once the highest id has been handed out; the search then goes straight to the second
    // range, which in that case covers the whole table.
    if (g_uiLPMPhyPathId < LPM_PHYPATH_ID_COUNT) {
        uiId = FirstFreeId(g_uiLPMPhyPathId, LPM_PHYPATH_ID_COUNT);
    }
    // Searches what the first pass left out: with the index at 5 and everything from 5 up taken,
    // this is [0, 5). With the index at 0 the first pass has seen every id, so a second one could
    // find nothing new.
    if (uiId == LPM_INVALID_ID && g_uiLPMPhyPathId != 0) {
        uiId = FirstFreeId(0, g_uiLPMPhyPathId < LPM_PHYPATH_ID_COUNT ? g_uiLPMPhyPathId
                                                                        : LPM_PHYPATH_ID_COUNT);
    }
    if (uiId != LPM_INVALID_ID) {
        // The id gets its table bit only at attach, so until then it is this step past it that
        // keeps the next search from finding it again.
        g_uiLPMPhyPathId = uiId + 1;
    }
    LPM_UnLockForArraysListRwLock();
    // When every id is taken the call fails and *puiId is left untouched.
    if (uiId == LPM_INVALID_ID) {
        return MPI_RET_FAIL;
    }
    *puiId = uiId;
    return MPI_RET_OK;
}

// The next allocation starts at the lowest free id again. The table is not cleared, so ids of
// attached paths are still skipped.
void LPM_PmResetPhypathIdIndex()
{
    g_uiLPMPhyPathId = 0;
}

// Takes no lock, so the caller must hold the arrays-list lock for writing. Any value other than 0
// marks the id as taken.
void LPM_PhyPathIdTableSet(uint32_t uiId, uint8_t ucInUse)
{
    IdMark(uiId, ucInUse != 0);
}

// Rows are tested in table order and the first match wins: 0x11 gives "thin lun" although the bit
// 0x10 is set too. A value with none of the listed bits, 0 included, is a "thick lun". The result
// is a string literal, so nobody has to free it.
const char *LPM_GetDiskSpecialLunName(uint32_t uiSpecialLun)
{
    for (const LPM_DISK_SPECIAL_MAP_T &stRow : g_stDiskSpecialMap) {
        if ((uiSpecialLun & stRow.uiBit) != 0) {
            return stRow.pcName;
        }
    }
    return "thick lun";
}

// ---- allocation ----------------------------------------------------------------------------------------

void LPM_PmPhypathInitByPath(LPM_PHYPATH_T *pstPhyPath, LPM_PATH_T *pstPath)
{
    // The lock is taken here, so callers must come without it; LPM_PMPhyPathLookupCreate drops it
    // before it allocates.
    LPM_WriteLockForArraysListRwLock();
    std::memcpy(pstPhyPath->auiPortLocation, pstPath->auiPortLocation, sizeof(pstPhyPath->auiPortLocation));
    std::memcpy(pstPhyPath->szLocationName1, pstPath->szLocationName1, sizeof(pstPhyPath->szLocationName1));
    std::memcpy(pstPhyPath->szLocationName2, pstPath->szLocationName2, sizeof(pstPhyPath->szLocationName2));
    std::memcpy(pstPhyPath->szFrameIdDesc, pstPath->szFrameIdDesc, sizeof(pstPhyPath->szFrameIdDesc));
    std::memcpy(pstPhyPath->szPortLocationDesc, pstPath->szPortLocationDesc,
                sizeof(pstPhyPath->szPortLocationDesc));
    // The copies above bring the path's bytes as they are. Forcing the last byte to zero ends the
    // text even when the source fills the whole field, at the cost of its last character.
    pstPhyPath->szLocationName1[sizeof(pstPhyPath->szLocationName1) - 1] = '\0';
    pstPhyPath->szLocationName2[sizeof(pstPhyPath->szLocationName2) - 1] = '\0';
    pstPhyPath->szFrameIdDesc[sizeof(pstPhyPath->szFrameIdDesc) - 1] = '\0';
    pstPhyPath->szPortLocationDesc[sizeof(pstPhyPath->szPortLocationDesc) - 1] = '\0';
    pstPhyPath->uiCodeStreamLen = pstPath->uiCodeStreamLen;
    pstPhyPath->uiSharedCardFlag = pstPath->uiSharedCardFlag;
    pstPhyPath->uiPowerPlaneId = pstPath->uiPowerPlaneId;
    pstPhyPath->uiDescInquiryTryCount = 0;
    // A starting value only: LPM_PhyPathLunNumDecrease takes the setting again when the last LUN
    // goes.
    pstPhyPath->ulRemoveDelayTime = g_ulLPMPypathRemoveDelayTime;
    LPM_UnLockForArraysListRwLock();
}

MPI_RESULT_E LPM_PMPhyPathGetTwPriority(LPM_PHYPATH_T *pstPhyPath, LPM_PATH_T *pstPath)
{
    const uint8_t ucMajor = pstPath->aucArrayVersion[0];
    const uint8_t ucMinor = pstPath->aucArrayVersion[2];
    // Versions up to 2.6 take the default without asking the array: bytes 2 and 6 stop here, while
    // 2 and 7 or 3 and 0 go on to the inquiry. The bytes are compared as numbers.
    if (ucMajor < 2 || (ucMajor == 2 && ucMinor <= 6)) {
        pstPhyPath->twPriority = LPM_TW_PRIORITY_DEFAULT;
        return MPI_RET_OK;
    }
    // Preset because LPM_VdsPathSpecialAttr leaves that to its caller. If the inquiry fails, the
    // physical path's twPriority is not written at all.
    uint32_t uiPriority = LPM_TW_PRIORITY_DEFAULT;
    if (LPM_VdsPathSpecialAttr(pstPath, &uiPriority) == MPI_RET_OK) {
        pstPhyPath->twPriority = uiPriority;
        LPM_PHYPATH_LOG(KLS_LOG_INFO, "Phypath {%u} get twinsite priority {%u}.", pstPhyPath->uiPhyPathId,
                        uiPriority);
        return MPI_RET_OK;
    }
    LPM_PHYPATH_LOG(KLS_LOG_ERROR, "get twPriority for path {0x%p} fail.", static_cast<void *>(pstPath));
    return MPI_RET_FAIL;
}

// Builds the object from the path's data but puts it in no list and does not mark its id;
// AttachNewPhyPath does both. Until then only the caller knows the object, and a caller that gives
// up can free it without unlinking anything. Returns null on failure. A failed priority inquiry
// does not fail the allocation.
LPM_PHYPATH_T *LPM_PMPhyPathAlloc(LPM_PATH_T *pstPath)
{
    auto *pstPhyPath = static_cast<LPM_PHYPATH_T *>(MPI_ZMemAlloc(sizeof(LPM_PHYPATH_T), kh::GFP_KERNEL));
    if (pstPhyPath == nullptr) {
        LPM_PHYPATH_LOG(KLS_LOG_ERROR, "(LPM_EVENT) LPM alloc a new physical path fail");
        return nullptr;
    }
    // The checked steps come one at a time, and each failure branch undoes the ones before it in
    // reverse order.
    if (MPI_SpinLockInitialize(&pstPhyPath->stPhyPathLBSData.stLock) != MPI_RET_OK) {
        MPI_MemFree(pstPhyPath, sizeof(LPM_PHYPATH_T));
        return nullptr;
    }
    if (MPI_DiyRemoveLockInit(&pstPhyPath->stRemoveLock) != MPI_RET_OK) {
        MPI_SpinLockDestroy(&pstPhyPath->stPhyPathLBSData.stLock);
        MPI_MemFree(pstPhyPath, sizeof(LPM_PHYPATH_T));
        return nullptr;
    }
    USI_ListInit(&pstPhyPath->stList);
    USI_ListInit(&pstPhyPath->stCSTaskNode);
    (void)MPI_SpinLockInitialize(&pstPhyPath->stPerf.stLock);
    (void)LPM_ReliabilityPerfStatInit(&pstPhyPath->stPerfStat);
    (void)MPI_AtomicInitialize(&pstPhyPath->stPhyPathState);
    (void)MPI_AtomicInitialize(&pstPhyPath->stPhyPathLBSData.stCmdIoCount);
    pstPhyPath->stPhyPathLBSData.stCmdBlockSize = 0;
    pstPhyPath->bIsPhyPathEnable = 1;
    pstPhyPath->uiPhyPathState = LPM_PHYPATH_STATUS_ACTIVE;
    // Arms a one-time failure report for NVMe: LPM_PhyPathLunNumDecrease clears it when it
    // reports, so the same object does not report twice.
    pstPhyPath->stateForNotSteady = 1;
    // The path that causes the creation is the first LUN. Later paths that find this object are
    // added in LPM_PMPhyPathLookupCreate.
    pstPhyPath->uiLunNum = 1;
    // Shared by the failures below, where the remove lock and the load-balance lock both exist.
    // There is no id to give back, because its table bit is not set before attach.
    auto fnUndo = [pstPhyPath]() {
        MPI_DiyRemoveLockDestroy(&pstPhyPath->stRemoveLock);
        MPI_SpinLockDestroy(&pstPhyPath->stPhyPathLBSData.stLock);
        MPI_MemFree(pstPhyPath, sizeof(LPM_PHYPATH_T));
    };
    if (LPM_GetAvailablePhyPathId(&pstPhyPath->uiPhyPathId) != MPI_RET_OK) {
        LPM_PHYPATH_LOG(KLS_LOG_ERROR, "(LPM_EVENT) LPM get a available physical path id fail");
        fnUndo();
        return nullptr;
    }
    if (LPM_INTF_ReliabilityPhyPathAttachAlloc(pstPhyPath) != MPI_RET_OK) {
        LPM_PHYPATH_LOG(KLS_LOG_ERROR, "Initialized the phypath failed");
        fnUndo();
        return nullptr;
    }
    if (pstPath->pstTpg != nullptr) {
        pstPhyPath->uiTpgId = pstPath->pstTpg->uiTpgId;
        std::memcpy(pstPhyPath->aucTpgName, pstPath->pstTpg->aucTpgName, LPM_TPG_NAME_LEN);
    }
    pstPhyPath->ucPhyPathPortType = pstPath->ucPathPortType;
    // Bytes 0 and 2 are the major and minor number, as in LPM_PMPhyPathGetTwPriority; byte 1 is
    // skipped.
    pstPhyPath->aucIntfVersion[0] = pstPath->aucArrayVersion[0];
    pstPhyPath->aucIntfVersion[1] = pstPath->aucArrayVersion[2];
    std::memcpy(pstPhyPath->szTargetWWN, pstPath->szTargetWWN, LPM_PHYPATH_PORT_NAME_LEN);
    std::memcpy(pstPhyPath->szInitiatorWWN, pstPath->szInitiatorWWN, LPM_PHYPATH_PORT_NAME_LEN);
    pstPhyPath->uiHostId = pstPath->uiHostId;
    pstPhyPath->uiTgtId = pstPath->uiTgtId;
    LPM_PmPhypathInitByPath(pstPhyPath, pstPath);
    // This state makes LPM_PMPhyPathAttach send the object through AttachNewPhyPath. It is set
    // once the identity and location fields are filled.
    MPI_AtomicSet(&pstPhyPath->stPhyPathState, QRV_PHYPATH_ALLOC);
    MPI_SpinLockEnter(&pstPath->stPathLock);
    pstPath->uiPathId = pstPhyPath->uiPhyPathId;
    MPI_SpinLockLeave(&pstPath->stPathLock);
    LPM_PHYPATH_LOG(KLS_LOG_INFO, "(LPM_EVENT) LPM alloc a new physical path {%u} succeed.",
                    pstPhyPath->uiPhyPathId);
    (void)LPM_PMPhyPathGetTwPriority(pstPhyPath, pstPath);
    return pstPhyPath;
}

// The LUN is counted in the same arrays-list section that finds the physical path, so the
// obsolete-path task cannot free it between the find and the count.
LPM_PHYPATH_T *LPM_PMPhyPathLookupCreate(LPM_PATH_T *pstPath, MPI_REF_T *pstRef)
{
    LPM_WriteLockForArraysListRwLock();
    LPM_PHYPATH_T *pstPhyPath = LPM_PhyPathFindByIdentityLocked(pstPath, pstRef);
    if (pstPhyPath != nullptr) {
        // The object found may have been at 0 and waiting for its removal. Going back to 1 cancels
        // that, because both the task and LPM_INTF_PMPhyPathDetach leave a path with LUNs alone.
        pstPhyPath->uiLunNum += 1;
    }
    LPM_UnLockForArraysListRwLock();
    if (pstPhyPath != nullptr) {
        LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_PHYPATH_DETACH);
        MPI_SpinLockEnter(&pstPath->stPathLock);
        pstPath->uiPathId = pstPhyPath->uiPhyPathId;
        MPI_SpinLockLeave(&pstPath->stPathLock);
        return pstPhyPath;
    }
    pstPhyPath = LPM_PMPhyPathAlloc(pstPath);
    if (pstPhyPath == nullptr) {
        LPM_DISK_T *pstDisk = PathDisk(pstPath);
        LPM_PHYPATH_LOG(KLS_LOG_ERROR, "LPM create a new physical path for path {%p} fail, disk {%u}, tpg {%u}.",
                        static_cast<void *>(pstPath), pstDisk != nullptr ? pstDisk->uiDiskId : LPM_INVALID_ID,
                        pstPath->pstTpg != nullptr ? pstPath->pstTpg->uiTpgId : LPM_INVALID_ID);
        return nullptr;
    }
    // A physical path that was found comes with its reference; a new one gets the same here, so
    // the attach can end both cases with one LPM_PhyPathDeference.
    if (MPI_DiyRemoveLockAcquire(&pstPhyPath->stRemoveLock) == 0) {
        LPM_PHYPATH_LOG(KLS_LOG_WARN, "Acquire RemoveLock failed.");
    }
    if (pstRef != nullptr) {
        MPI_Ref_GetItem(pstRef);
    }
    return pstPhyPath;
}

// ---- enable entries ------------------------------------------------------------------------------------

void LPM_PMPhyPathEnableInitForTpg(LPM_PHYPATH_T *pstPhyPath)
{
    // The enable list belongs to the array, so pstArray must be set before this runs; without an
    // array the call does nothing.
    LPM_ARRAY_T *pstArray = pstPhyPath->pstArray;
    if (pstArray == nullptr) {
        return;
    }
    LPM_WriteLockForArraysListRwLock();
    for (USI_LIST_T *e = pstArray->stTpgEnableList.pstNext; e != &pstArray->stTpgEnableList; e = e->pstNext) {
        auto *pstEntry = USI_LIST_ENTRY(e, LPM_TPG_ENABLE_T, stList);
        if (pstEntry->uiTpgId != pstPhyPath->uiTpgId) {
            continue;
        }
        LPM_PHYPATH_LOG(KLS_LOG_INFO, "find a existed tpg {%u} for physical path {%u} succeed.",
                        pstEntry->uiTpgId, pstPhyPath->uiPhyPathId);
        // A path that joins a disabled TPG starts disabled too, unless it is on a shared card. The
        // flag is only ever cleared here, so a disable that came from the HBA entry is kept.
        if (pstEntry->bIsTpgEnbale == 0) {
            if (pstPhyPath->uiSharedCardFlag == 1) {
                LPM_PHYPATH_LOG(KLS_LOG_INFO,
                                "Its tpg {%u} is disabled, but the phypath{%u}is linked to shared card, so can not "
                                "disable the phypath.",
                                pstEntry->uiTpgId, pstPhyPath->uiPhyPathId);
            } else {
                LPM_PHYPATH_LOG(KLS_LOG_INFO, "Its tpg {%u} is disabled, so disable the physical path {%u}.",
                                pstEntry->uiTpgId, pstPhyPath->uiPhyPathId);
                pstPhyPath->bIsPhyPathEnable = 0;
            }
        }
        // Counted whether or not the path is enabled, because the detach lowers the number without
        // looking at the flag.
        pstEntry->uiPathNum += 1;
        LPM_UnLockForArraysListRwLock();
        return;
    }
    LPM_UnLockForArraysListRwLock();
    auto *pstEntry = static_cast<LPM_TPG_ENABLE_T *>(MPI_ZMemAlloc(sizeof(LPM_TPG_ENABLE_T), kh::GFP_KERNEL));
    if (pstEntry == nullptr) {
        LPM_PHYPATH_LOG(KLS_LOG_ERROR, "create a new tpg {%u} enable entry for physical path {%u} fail.",
                        pstPhyPath->uiTpgId, pstPhyPath->uiPhyPathId);
        return;
    }
    pstEntry->bIsTpgEnbale = 1;
    pstEntry->uiPathNum = 1;
    pstEntry->uiTpgId = pstPhyPath->uiTpgId;
    USI_ListInit(&pstEntry->stList);
    // The entry enters the list only after this succeeds, so on failure nobody else can have seen
    // it and it can be freed directly.
    if (MPI_DiyRemoveLockInit(&pstEntry->stRemoveLock) != MPI_RET_OK) {
        LPM_PHYPATH_LOG(KLS_LOG_ERROR, "create a new tpg {%u} enable entry for physical path {%u} fail.",
                        pstPhyPath->uiTpgId, pstPhyPath->uiPhyPathId);
        MPI_MemFree(pstEntry, sizeof(LPM_TPG_ENABLE_T));
        return;
    }
    LPM_WriteLockForArraysListRwLock();
    USI_ListAddTail(&pstEntry->stList, &pstArray->stTpgEnableList);
    LPM_UnLockForArraysListRwLock();
    LPM_PHYPATH_LOG(KLS_LOG_INFO, "create a new tpg {%u} for physical path {%u} succeed.", pstEntry->uiTpgId,
                    pstPhyPath->uiPhyPathId);
}

// Does for the initiator port what the TPG routine does for the target side, but matches by
// initiator WWN and works under the HBA list's own lock. If no entry matches,
// LPM_CreateHBAEnableEntry is called after that lock is released.
void LPM_PMPhyPathEnableInitForHBA(LPM_PHYPATH_T *pstPhyPath)
{
    LPM_WriteLockForHbaEnableListLock();
    LPM_HBA_ENABLE_LIST_T *pstList = LPM_GetHbaEnableList();
    for (USI_LIST_T *e = pstList->stHead.pstNext; e != &pstList->stHead; e = e->pstNext) {
        auto *pstEntry = USI_LIST_ENTRY(e, LPM_HBA_ENABLE_T, stList);
        if (std::strncmp(pstEntry->szInitiatorWWN, pstPhyPath->szInitiatorWWN, LPM_PHYPATH_PORT_NAME_LEN) != 0) {
            continue;
        }
        LPM_PHYPATH_LOG(KLS_LOG_INFO, "find a existed HBA {%u} for physical path {%u} succeed.",
                        pstEntry->uiHbaId, pstPhyPath->uiPhyPathId);
        if (pstEntry->bIsHbaEnable == 0 && pstPhyPath->uiSharedCardFlag != 1) {
            LPM_PHYPATH_LOG(KLS_LOG_INFO, "Its HBA {%u} is disabled, so disable the physical path {%u}.",
                            pstEntry->uiHbaId, pstPhyPath->uiPhyPathId);
            pstPhyPath->bIsPhyPathEnable = 0;
        }
        pstEntry->uiPathNum += 1;
        LPM_UnLockForHbaEnableListLock();
        return;
    }
    LPM_UnLockForHbaEnableListLock();
    LPM_CreateHBAEnableEntry(pstPhyPath);
}

// Either entry can disable the path and neither enables it again, so one disabled side is enough.
// The caller must not hold the arrays-list lock or the HBA list lock, since the two routines take
// them.
void LPM_PMPhyPathEnableInit(LPM_PHYPATH_T *pstPhyPath)
{
    LPM_PMPhyPathEnableInitForHBA(pstPhyPath);
    LPM_PMPhyPathEnableInitForTpg(pstPhyPath);
}

// ---- attach ----------------------------------------------------------------------------------------------

void INTF_LPM_UpdateArrayCapabittiyAndView(LPM_ARRAY_T *pstArray, LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath)
{
    LPM_WriteLockForArraysListRwLock();
    LPM_ArrayFirstSetCapabitity(pstArray, pstPath);
    // The disk lock is taken inside the arrays-list lock, the same order as in AttachNewPhyPath.
    // Taking them the other way round elsewhere could deadlock.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    const bool bInit = pstDisk->bAlignment == 1 && pstDisk->pAlignInfo != nullptr && pstArray->pAlignContext == nullptr;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    LPM_UnLockForArraysListRwLock();
    if (bInit) {
        INTF_LPM_InitViewArrayInfo(pstArray);
    }
}

namespace {

// A new physical path joins its array's list, its enable entries and the id table.
MPI_RESULT_E AttachNewPhyPath(LPM_PHYPATH_T *pstPhyPath, LPM_PATH_T *pstPath, LPM_DISK_T *pstDisk,
                              MPI_REF_T *pstPhyRef)
{
    MPI_REF_T stArrayRef{};
    LPM_ARRAY_T *pstArray = LPM_PMArrayAttach(pstPath, &stArrayRef);
    if (pstArray == nullptr) {
        LPM_PHYPATH_LOG(KLS_LOG_ERROR,
                        "LPM attach a new physical path for path {0x%p} fail, because get array fail, disk {%u}, tpg "
                        "{%u}, path {%u}.",
                        static_cast<void *>(pstPath), pstDisk->uiDiskId, pstPhyPath->uiTpgId, pstPath->uiPathId);
        // The object is in no list and its id is not marked yet, so giving back the reference,
        // setting the state and freeing is the whole undo. The caller must not use the pointer
        // after this failure.
        LPM_PhyPathDeference(pstPhyPath, pstPhyRef);
        MPI_AtomicSet(&pstPhyPath->stPhyPathState, QRV_PHYPATH_REMOVED);
        (void)LPM_PMPhyPathFree(pstPhyPath);
        return MPI_RET_FAIL;
    }
    LPM_WriteLockForArraysListRwLock();
    LPM_IncreasePhyPathesCount();
    pstPhyPath->ucRedundancyMode = pstPath->ucRedundancyMode;
    pstArray->ucRedundancyMode = pstPath->ucRedundancyMode;
    pstPhyPath->pstArray = pstArray;
    pstPhyPath->uiArrayId = pstArray->uiArrayId;
    // The TPG id indexes an array, so a larger one skips this write; the path is attached all the
    // same.
    if (pstPhyPath->uiTpgId <= LPM_MAX_TPG_ID) {
        pstArray->aucRemoteTpg[pstPhyPath->uiTpgId] = 0;
    }
    // State, id bit and list entry change in one write-locked section, so a reader under the
    // arrays-list lock sees the path either fully attached or not at all.
    MPI_AtomicSet(&pstPhyPath->stPhyPathState, QRV_PHYPATH_ATTACHED);
    IdMark(pstPhyPath->uiPhyPathId, true);
    USI_ListAddTail(&pstPhyPath->stList, &pstArray->stPhyPathList);
    LPM_UnLockForArraysListRwLock();
    // Must follow the section above: the TPG part needs pstArray, and it takes the arrays-list
    // lock itself.
    LPM_PMPhyPathEnableInit(pstPhyPath);
    LPM_WriteLockForArraysListRwLock();
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    // Asks for unit data only when the array already has its alignment context. If that is still
    // null, INTF_LPM_UpdateArrayCapabittiyAndView, which runs later in the same attach, sets up
    // the view instead.
    const bool bUnitData =
        pstDisk->bAlignment == 1 && pstDisk->pAlignInfo != nullptr && pstArray->pAlignContext != nullptr;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    LPM_UnLockForArraysListRwLock();
    if (bUnitData) {
        (void)INTF_LPM_AsyncInquireUnitData(pstPath);
    }
    LPM_ArrayDeference(pstArray, &stArrayRef);
    return MPI_RET_OK;
}

}  // namespace

// Ties a path to its physical path, array and disk. The serial number is settled first, because
// the array is later looked up by the disk's copy of it. Then the physical path is found or
// created, a new one joins its array, and last the disk and path get their array id, pointer and
// priority. The path must already hang on a TPG with a disk.
MPI_RESULT_E LPM_PMPhyPathAttach(LPM_PATH_T *pstPath)
{
    LPM_DISK_T *pstDisk = pstPath != nullptr ? PathDisk(pstPath) : nullptr;
    if (pstDisk == nullptr) {
        LPM_PHYPATH_LOG(KLS_LOG_ERROR, "LPM attach a new physical path for path {0x%p} fail, because it has no disk.",
                        static_cast<void *>(pstPath));
        return MPI_RET_FAIL;
    }
    // Read once, so the filling of the disk and the creation event further down follow the same
    // answer even if the state changes in between.
    const bool bNewDisk = MPI_AtomicRead(&pstDisk->stDiskState) == QRV_DISK_ALLOC;
    if (bNewDisk) {
        LPM_PMGetDiskBasicInfo(pstDisk, pstPath);
        std::memcpy(pstDisk->aucArrayWWN, pstPath->aucArrayWWN, LPM_ARRAY_WWN_LEN);
    }
    if (pstPath->bIsQgwDevice == 1 || IsEmptySn(pstPath->aucArraySn)) {
        // The array is known by its WWN, padded with four zero bytes to a serial number.
        char acSn[LPM_ARRAY_SN_LEN + 1] = {};
        std::memcpy(acSn, pstDisk->aucArrayWWN, LPM_ARRAY_WWN_LEN);
        std::memcpy(pstDisk->aucArraySn, acSn, sizeof(acSn));
        // Disk and path get the same bytes, including the terminator that the extra byte of acSn
        // provides, so a search by either copy means the same array.
        std::memcpy(pstPath->aucArraySn, acSn, sizeof(acSn));
    }
    // Logged only now because the event carries the array serial number, which the block above may
    // just have replaced.
    if (bNewDisk) {
        const char *pcSpecial = LPM_GetDiskSpecialLunName(pstDisk->uiSpecialLun);
        LPM_PHYPATH_LOG(KLS_LOG_INFO, "Create virtual disk{%u}: WWN{%s}, SpecialLun{%u}.", pstDisk->uiDiskId,
                        pstDisk->aucSn, pstDisk->uiSpecialLun);
        LPM_EVENT_LOG("[%u][%.20s][%u][%lu]Create virtual disk: LUN name {%s}, WWN{%s}, SpecialLun {%.19s}.",
                      LPM_EVENT_LEVEL_NORMAL, pstDisk->aucArraySn, LPM_EVENT_VDISK_CREATED,
                      static_cast<unsigned long>(KLS_GetEventLogTranNum()), pstDisk->szDiskAlias, pstDisk->aucSn,
                      pcSpecial);
    }
    MPI_REF_T stPhyRef{};
    LPM_PHYPATH_T *pstPhyPath = LPM_PMPhyPathLookupCreate(pstPath, &stPhyRef);
    if (pstPhyPath == nullptr) {
        LPM_PHYPATH_LOG(KLS_LOG_ERROR,
                        "LPM attach a new physical path for path {0x%p} fail, because get phypath fail, disk {%u}, "
                        "tpg {%u}.",
                        static_cast<void *>(pstPath), pstDisk->uiDiskId,
                        pstPath->pstTpg != nullptr ? pstPath->pstTpg->uiTpgId : LPM_INVALID_ID);
        return MPI_RET_FAIL;
    }
    // A physical path that was found already belongs to its array and skips this step. On failure
    // AttachNewPhyPath has given back the reference and freed the object, so there is nothing left
    // to release here.
    if (static_cast<uint32_t>(MPI_AtomicRead(&pstPhyPath->stPhyPathState)) == QRV_PHYPATH_ALLOC &&
        AttachNewPhyPath(pstPhyPath, pstPath, pstDisk, &stPhyRef) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    MPI_REF_T stArrayRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupBySn(pstDisk->aucArraySn, &stArrayRef);
    if (pstArray == nullptr) {
        LPM_PHYPATH_LOG(KLS_LOG_ERROR, "LPM attach physical path {%u} fail, no array has the serial number {%.20s}.",
                        pstPhyPath->uiPhyPathId, pstDisk->aucArraySn);
        LPM_PhyPathDeference(pstPhyPath, &stPhyRef);
        return MPI_RET_FAIL;
    }
    INTF_LPM_UpdateArrayCapabittiyAndView(pstArray, pstDisk, pstPath);
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    pstDisk->uiArrayId = pstPhyPath->uiArrayId;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    LPM_PMArrayUpdateTpgName(pstArray, pstDisk, pstPath);
    LPM_ArrayDeference(pstArray, &stArrayRef);
    // The pointer outlives the reference given back below. What keeps the object is this path's
    // share in uiLunNum: LPM_INTF_PMPhyPathDetach does not remove a path while that count is above
    // 0.
    pstPath->pstPhyPath = pstPhyPath;
    INTF_LPM_AlignmentAttach(pstPath);
    // Each attach overwrites the disk's value, so with several physical paths the one attached
    // last decides.
    MPI_AtomicSet(&pstDisk->stTwPriority, static_cast<int32_t>(pstPhyPath->twPriority));
    LPM_PhyPathDeference(pstPhyPath, &stPhyRef);
    return MPI_RET_OK;
}

// ---- LUN count ---------------------------------------------------------------------------------------------

void LPM_PhyPathLunNumDecrease(uint32_t uiPhyPathId, uint8_t ucIsNvme)
{
    // Gives back the share that LPM_PMPhyPathAlloc or LPM_PMPhyPathLookupCreate counted. Going
    // from 3 to 2 does nothing more; going from 1 to 0 may report a failure and starts the remove
    // delay. The object is not freed here, that is left to the detach.
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiPhyPathId, &stRef);
    if (pstPhyPath == nullptr) {
        LPM_PHYPATH_LOG(KLS_LOG_INFO, "decrease lun num of physical path id {%u} fail, because can't find it.",
                        uiPhyPathId);
        return;
    }
    LPM_WriteLockForArraysListRwLock();
    if (pstPhyPath->uiLunNum == 0) {
        // Already counted down: the delay runs from the first time the count reached 0.
        LPM_UnLockForArraysListRwLock();
        LPM_PhyPathDeference(pstPhyPath, &stRef);
        return;
    }
    pstPhyPath->uiLunNum -= 1;
    if (pstPhyPath->uiLunNum > 0) {
        LPM_UnLockForArraysListRwLock();
        LPM_PhyPathDeference(pstPhyPath, &stRef);
        return;
    }
    bool bFailed = false;
    if (LPM_INTF_IsReleasingAllPaths() == 1) {
        // The module lets go of the path while it still works: no failure to report or count.
    } else if (ucIsNvme == 1) {
        // NVMe goes by the one-time flag and leaves uiPhyPathState as it is; the other transports
        // go by the change from active to failed.
        if (pstPhyPath->stateForNotSteady == 1) {
            LPM_INTF_ReliabilityPhyPathNotSteadyStart(pstPhyPath);
            pstPhyPath->stateForNotSteady = 0;
            bFailed = true;
        }
    } else if (pstPhyPath->uiPhyPathState == LPM_PHYPATH_STATUS_ACTIVE) {
        // Reached only from the active state, so a path that has already failed is not reported a
        // second time.
        LPM_INTF_ReliabilityPhyPathNotSteadyStart(pstPhyPath);
        pstPhyPath->uiPhyPathState = LPM_PHYPATH_STATUS_FAILED;
        bFailed = true;
    }
    if (bFailed) {
        LPM_ARRAY_T *pstArray = pstPhyPath->pstArray;
        if (pstArray != nullptr) {
            // The serial, the time and the queueing of the event in one order with the other events.
            const KLS_EVENT_ORDER_T stEventOrder(KLS_MOD_EVENT);
            const auto ulTran = static_cast<unsigned long>(KLS_GetEventLogTranNum());
            // For iSCSI the names go through LPM_ConvertPortStrToSecure and the address, host id
            // and target id are added; other port types print both WWNs as stored.
            if (pstPhyPath->ucPhyPathPortType == LPM_PORT_TYPE_ISCSI) {
                char szIni[LPM_PHYPATH_PORT_NAME_LEN + 1];
                char szTgt[LPM_PHYPATH_PORT_NAME_LEN + 1];
                char szIp[LPM_IP_TEXT_LEN];
                LPM_ConvertPortStrToSecure(szIni, LPM_PHYPATH_PORT_NAME_LEN, pstPhyPath->szInitiatorWWN,
                                           pstPhyPath->ucPhyPathPortType);
                LPM_ConvertPortStrToSecure(szTgt, LPM_PHYPATH_PORT_NAME_LEN, pstPhyPath->szTargetWWN,
                                           pstPhyPath->ucPhyPathPortType);
                LPM_GetIPfromInitiatorWwn(pstPhyPath->szInitiatorWWN, szIp, sizeof(szIp));
                LPM_EVENT_LOG("[%u][%.20s][%u][%lu]Physical path becomes failed: Initiator WWN {%.223s::%s::%u}, "
                              "Target WWN {%.223s::%u}.",
                              LPM_EVENT_LEVEL_FAILED, pstArray->aucArraySn, LPM_EVENT_PHYPATH_FAILED, ulTran, szIni,
                              szIp, pstPhyPath->uiHostId, szTgt, pstPhyPath->uiTgtId);
            } else {
                LPM_EVENT_LOG("[%u][%.20s][%u][%lu]Physical path becomes failed: Initiator WWN {%.241s}, "
                              "Target WWN {%.241s}.",
                              LPM_EVENT_LEVEL_FAILED, pstArray->aucArraySn, LPM_EVENT_PHYPATH_FAILED, ulTran,
                              pstPhyPath->szInitiatorWWN, pstPhyPath->szTargetWWN);
            }
        }
        (void)LPM_INTF_ReliabilityPhyPathFailProcess(pstPhyPath);
        // The reference from the lookup keeps the object valid while the lock is dropped. A LUN
        // may be counted in this gap; the start time set below then has no effect, because the
        // task tests uiLunNum first.
        LPM_UnLockForArraysListRwLock();
        LPM_INTF_ReliabilityClearPhyPathIoStatus(uiPhyPathId, 0);
        LPM_WriteLockForArraysListRwLock();
    }
    // Start time and delay are written in one locked section because the task compares them as a
    // pair. With start 1000 and delay 600 the path becomes obsolete at 1600.
    MPI_GetPowerOnTime(&pstPhyPath->stDetachStartTime);
    LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_PHYPATH_DETACH);
    pstPhyPath->ulRemoveDelayTime = g_ulLPMPypathRemoveDelayTime;
    LPM_UnLockForArraysListRwLock();
    LPM_PhyPathDeference(pstPhyPath, &stRef);
}

// ---- detach and free -------------------------------------------------------------------------------------

void LPM_INTF_PMPhyPathDetach(uint32_t uiPhyPathId, uint8_t ucDetachArray)
{
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiPhyPathId, &stRef);
    if (pstPhyPath == nullptr) {
        return;
    }
    LPM_WriteLockForArraysListRwLock();
    // Tested under the lock because things may have changed since the caller chose this id: a LUN
    // may have joined or another detach may have come first. LPM_PMPhyPathLookupCreate counts
    // under the same lock, so no LUN can slip in between this test and the removal from the list.
    if (pstPhyPath->uiLunNum != 0 ||
        static_cast<uint32_t>(MPI_AtomicRead(&pstPhyPath->stPhyPathState)) == QRV_PHYPATH_REMOVED) {
        LPM_UnLockForArraysListRwLock();
        LPM_PhyPathDeference(pstPhyPath, &stRef);
        return;
    }
    LPM_DecreasePhyPathesCount();
    USI_ListDelInit(&pstPhyPath->stList);
    MPI_AtomicSet(&pstPhyPath->stPhyPathState, QRV_PHYPATH_REMOVED);
    // From here the id is free for FirstFreeId, although the object itself lives on until
    // LPM_PMPhyPathFree.
    IdMark(pstPhyPath->uiPhyPathId, false);
    LPM_INTF_ReliabilityPhyPathDetachProcess(pstPhyPath);
    LPM_UnLockForArraysListRwLock();

    LPM_ARRAY_T *pstArray = pstPhyPath->pstArray;
    if (pstArray != nullptr) {
        MPI_REF_T stEntryRef{};
        LPM_TPG_ENABLE_T *pstEntry = INTF_LPM_ArrayTpgLookup(pstArray, pstPhyPath->uiTpgId, &stEntryRef);
        if (pstEntry != nullptr) {
            LPM_WriteLockForArraysListRwLock();
            if (pstEntry->uiPathNum > 0) {
                pstEntry->uiPathNum -= 1;
            }
            // With its last path gone the TPG goes back to enabled, so a path that joins it later
            // is not disabled by an old setting. The entry stays in the list with a count of 0.
            if (pstEntry->uiPathNum == 0) {
                pstEntry->bIsTpgEnbale = 1;
            }
            LPM_UnLockForArraysListRwLock();
            TpgEnableDeference(pstEntry, &stEntryRef);
        }
    }
    MPI_REF_T stHbaRef{};
    LPM_HBA_ENABLE_T *pstHba = LPM_PMHBALookup(pstPhyPath->szInitiatorWWN, LPM_PHYPATH_PORT_NAME_LEN, &stHbaRef);
    if (pstHba != nullptr) {
        LPM_WriteLockForHbaEnableListLock();
        // Only the number is lowered. Unlike a TPG entry, a disabled HBA entry stays disabled when
        // its last path goes.
        if (pstHba->uiPathNum > 0) {
            pstHba->uiPathNum -= 1;
        }
        LPM_UnLockForHbaEnableListLock();
        LPM_HbaDeference(pstHba, &stHbaRef);
    }
    // Copied because the object is freed before LPM_PMArrayDetach needs the id.
    const uint32_t uiArrayId = pstPhyPath->uiArrayId;
    LPM_PHYPATH_LOG(KLS_LOG_INFO,
                    "lpm detach a physical path {id:%u, iniwwn:%.241s, tarwwn:%.241s, porttype:%u, intfver:%u.%u} "
                    "from array{%u} succeed.",
                    pstPhyPath->uiPhyPathId, pstPhyPath->szInitiatorWWN, pstPhyPath->szTargetWWN,
                    pstPhyPath->ucPhyPathPortType, pstPhyPath->aucIntfVersion[0], pstPhyPath->aucIntfVersion[1],
                    uiArrayId);
    // The reference taken by the lookup goes back first, because LPM_PMPhyPathFree then removes
    // the very lock it was held on.
    LPM_PhyPathDeference(pstPhyPath, &stRef);
    (void)LPM_PMPhyPathFree(pstPhyPath);
    // LPM_INTF_PMPingPhyPathDetach passes 0 here, so a run of the task over an array does not
    // detach that array.
    if (ucDetachArray == 1 && pstArray != nullptr) {
        LPM_PMArrayDetach(uiArrayId);
    }
}

// Releases only the remove lock and the memory, so the object must already be out of its array's
// list and the id table. Null gives MPI_RET_INVALID_PARAM, and an object that another removal
// holds gives MPI_RET_WRONG_STATE and is left alone.
MPI_RESULT_E LPM_PMPhyPathFree(LPM_PHYPATH_T *pstPhyPath)
{
    if (pstPhyPath == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    if (MPI_DiyRemoveLockRemove(&pstPhyPath->stRemoveLock) != MPI_RET_OK) {
        // Another removal owns the object.
        LPM_PHYPATH_LOG(KLS_LOG_WARN, "Acquire RemoveLock failed.");
        return MPI_RET_WRONG_STATE;
    }
    MPI_DiyRemoveLockDestroy(&pstPhyPath->stRemoveLock);
    // Logged before the memory goes, since the message reads the id from the object.
    LPM_PHYPATH_LOG(KLS_LOG_INFO, "(LPM_EVENT) LPM free the physical path{%u}.", pstPhyPath->uiPhyPathId);
    return MPI_MemFree(pstPhyPath, sizeof(LPM_PHYPATH_T));
}

// ---- obsolete physical paths ------------------------------------------------------------------------------

int32_t LPM_INTF_PMPingPhyPathDetach(LPM_ARRAY_T *pstArray)
{
    if (pstArray == nullptr) {
        return LPM_PING_DONE;
    }
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    // Works in two passes: ids are collected under the lock and detached after it is released,
    // because LPM_INTF_PMPhyPathDetach takes the same lock and changes the list being walked. Ids
    // are kept instead of pointers because an object may be freed between the passes; its lookup
    // then simply finds nothing.
    uint32_t auiIds[LPM_PHYPATH_DETACH_PER_RUN];
    uint32_t uiCount = 0;
    LPM_WriteLockForArraysListRwLock();
    for (USI_LIST_T *p = pstArray->stPhyPathList.pstNext; p != &pstArray->stPhyPathList; p = p->pstNext) {
        auto *pstPhyPath = USI_LIST_ENTRY(p, LPM_PHYPATH_T, stList);
        // Elapsed time against the delay: a large delay never wraps a sum.
        const uint64_t ullStart = pstPhyPath->stDetachStartTime.ullSeconds;
        // The time was read before the lock, so a start stamped meanwhile can be later than it.
        // Without the middle test, 100 minus 101 would wrap to a huge number and pass as a long
        // wait. With start 1000 and delay 600, second 1599 still skips the path and 1600 takes it.
        if (pstPhyPath->uiLunNum != 0 || stNow.ullSeconds < ullStart ||
            stNow.ullSeconds - ullStart < pstPhyPath->ulRemoveDelayTime) {
            continue;
        }
        // Tested before the store, so auiIds is never overrun. Paths beyond the limit stay in the
        // list for a later run.
        if (uiCount == LPM_PHYPATH_DETACH_PER_RUN) {
            break;
        }
        auiIds[uiCount++] = pstPhyPath->uiPhyPathId;
    }
    LPM_UnLockForArraysListRwLock();
    for (uint32_t i = 0; i < uiCount; ++i) {
        MPI_REF_T stRef{};
        LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(auiIds[i], &stRef);
        if (pstPhyPath == nullptr) {
            continue;
        }
        LPM_ReadLockForArraysListRwLock();
        // Read again because a path may have joined since the first pass. The value is copied out,
        // as the object must not be read once its reference is given back.
        const uint32_t uiLunNum = pstPhyPath->uiLunNum;
        LPM_UnLockForArraysListRwLock();
        if (uiLunNum == 0) {
            LPM_PHYPATH_LOG(KLS_LOG_INFO, "physical path{%u} will be detached", auiIds[i]);
        }
        LPM_PhyPathDeference(pstPhyPath, &stRef);
        // The reference is returned before this call because the detach frees the object. It also
        // repeats the LUN test under the write lock, so a path that joins at this point still
        // keeps the object.
        if (uiLunNum == 0) {
            LPM_INTF_PMPhyPathDetach(auiIds[i], 0);
        }
    }
    LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_PHYPATH_DETACH);
    return LPM_PING_DONE;
}

// ---- reliability part ------------------------------------------------------------------------------------

MPI_RESULT_E LPM_INTF_ReliabilityPhyPathAttachAlloc(LPM_PHYPATH_T *pstPhyPath)
{
    const MPI_RESULT_E eRet = MPI_SpinLockInitialize(&pstPhyPath->stReliabilityLock);
    // This lock is the one step whose failure is passed on; LPM_PMPhyPathAlloc then undoes its own
    // steps and frees the object.
    if (eRet != MPI_RET_OK) {
        LPM_PHYPATH_LOG(KLS_LOG_ERROR, "init spinlock fail.");
        return eRet;
    }
    std::memset(pstPhyPath->auiReliabilityWords, 0, sizeof(pstPhyPath->auiReliabilityWords));
    pstPhyPath->uiPhyPathFailedCount = 0;
    pstPhyPath->bFailedMark = 0;
    pstPhyPath->bFirstDelaySample = 1;
    (void)MPI_AtomicInitialize(&pstPhyPath->stBusyPathNum);
    USI_ListInit(&pstPhyPath->stReliabilityList);
    (void)MPI_AtomicInitialize(&pstPhyPath->stPhyPathIoState);
    MPI_AtomicSet(&pstPhyPath->stPhyPathIoState, QRV_PHYPATH_IO_NORMAL);
    (void)MPI_AtomicInitialize(&pstPhyPath->stPhyPathDetectStartType);
    MPI_AtomicSet(&pstPhyPath->stPhyPathDetectStartType, 20);
    (void)MPI_AtomicInitialize(&pstPhyPath->stPathCheckStep);
    MPI_AtomicSet(&pstPhyPath->stPathCheckStep, 100);
    (void)MPI_AtomicInitialize(&pstPhyPath->stPathCheckStepShow);
    MPI_AtomicSet(&pstPhyPath->stPathCheckStepShow, 100);
    (void)MPI_AtomicInitialize(&pstPhyPath->stLinkErrorDetectSuccessCount);
    for (LPM_DELAY_STAT_T &stStat : pstPhyPath->astDelayStat) {
        stStat = {0, 0, ~0ULL};
    }
    pstPhyPath->ullDelayStatEnd = 0;
    return MPI_RET_OK;
}

// Nothing to release: the attach counterpart only sets fields inside the object, and those go with
// LPM_PMPhyPathFree.
void LPM_INTF_ReliabilityPhyPathDetachFree() {}
