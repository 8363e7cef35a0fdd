// Array lookups and iteration, the physical-path queries of an array, the TPG name table, the
// retry settings and the dump of all arrays.
//
// A lookup hands an array out only when its remove lock admitted the caller: an object whose
// removal has begun is passed over, since the caller would leave a lock it never entered.
#include <cstring>

#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_inflight.h"
#include "lpm_path.h"
#include "vx_escape.h"

// Walks the arrays list and the two lists hanging off each array, TPG entries and physical paths,
// under the one arrays-list lock. A lookup enters the object's remove lock during the walk, so the
// pointer outlives the list lock and the caller owes one leave per object; the id and count
// queries return plain numbers and owe nothing. INTF_LPM_ExecuteFuncForEachArray runs the whole
// cycle of snapshot, call and dereference. The setters change array fields under the write form of
// the same lock, and the print functions rely on INTF_LPM_ArrayPrintInfo holding it.
#define LPM_ARRAY_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 48, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Every walk stops at the head or at a node whose next link is null.
#define LPM_FOR_EACH(pos, head) \
    for (USI_LIST_T *pos = (head)->pstNext; pos != nullptr && pos != (head); pos = pos->pstNext)

// An acquire result of 0 is a refusal: nothing was taken and nothing may be given back. The
// lookups call this with the arrays-list lock held, so finding an object and entering it fall
// within one hold.
bool EnterRemoveLock(MPI_DIY_REMOVE_LOCK_T *pstLock, MPI_REF_T *pstRef)
{
    if (MPI_DiyRemoveLockAcquire(pstLock) == 0) {
        LPM_ARRAY_LOG(KLS_LOG_WARN, "Acquire RemoveLock failed.");
        return false;
    }
    // The reference is counted only after entry, so a refused object leaves pstRef unchanged. With
    // a null pstRef the caller owes only the remove lock.
    if (pstRef != nullptr) {
        MPI_Ref_GetItem(pstRef);
    }
    return true;
}

// LPM_ArrayPhyPathsLookup and INTF_LPM_GetArrayActivePhyPathNum share this test, so a change here
// moves both. An active path that is switched off fails it, as does an enabled path in another
// state.
bool PhyPathUsable(const LPM_PHYPATH_T *pstPhyPath)
{
    return pstPhyPath->bIsPhyPathEnable == 1 && pstPhyPath->uiPhyPathState == LPM_PHYPATH_STATUS_ACTIVE;
}

}  // namespace

// Null means either that no array has the id or that the match refused entry; the caller cannot
// tell which.
LPM_ARRAY_T *INTF_LPM_ArrayLookupById(uint32_t uiArrayId, MPI_REF_T *pstRef)
{
    LPM_ARRAY_T *pstFound = nullptr;
    LPM_ReadLockForArraysListRwLock();
    // The loop reads the current node's link after the body has run, so the body must not unlink
    // or free that node.
    LPM_FOR_EACH(pos, &g_stLPMArraysList) {
        auto *pstArray = USI_LIST_ENTRY(pos, LPM_ARRAY_T, stList);
        if (pstArray->uiArrayId == uiArrayId) {
            if (EnterRemoveLock(&pstArray->stRemoveLock, pstRef)) {
                pstFound = pstArray;
            }
            // The first array with the id ends the walk even when it refused entry; later nodes
            // are not tried.
            break;
        }
    }
    LPM_UnLockForArraysListRwLock();
    if (pstFound == nullptr) {
        // Requests look up the ids their callers give, as often as those like.
        KLS_LOG_RATELIMITED(KLS_MOD_LPM, 48, KLS_LOG_WARN, "lookup Array id {%u} fail.", uiArrayId);
    }
    return pstFound;
}

// Compares LPM_ARRAY_SN_LEN bytes whatever pcSn holds, so a shorter serial still needs a buffer of
// that size.
LPM_ARRAY_T *INTF_LPM_ArrayLookupBySn(const char *pcSn, MPI_REF_T *pstRef)
{
    if (pcSn == nullptr) {
        return nullptr;
    }
    LPM_ARRAY_T *pstFound = nullptr;
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(pos, &g_stLPMArraysList) {
        auto *pstArray = USI_LIST_ENTRY(pos, LPM_ARRAY_T, stList);
        // The identity is all 20 bytes, not a string: bytes after a NUL count too.
        if (std::memcmp(pstArray->aucArraySn, pcSn, LPM_ARRAY_SN_LEN) == 0) {
            if (EnterRemoveLock(&pstArray->stRemoveLock, pstRef)) {
                pstFound = pstArray;
            }
            break;
        }
    }
    LPM_UnLockForArraysListRwLock();
    if (pstFound != nullptr) {
        // The array is read after the list lock was left, covered by the remove lock entered in
        // the walk. The precision bounds the print, since the 20 bytes need not end in a NUL.
        LPM_ARRAY_LOG(KLS_LOG_DEBUG, "lookup Array succeed, array sn {%.20s} , array id {%u}.",
                      pstFound->aucArraySn, pstFound->uiArrayId);
    } else {
        LPM_ARRAY_LOG(KLS_LOG_DEBUG, "lookup Array fail, array WWN {%s}.", VX_ESCL(pcSn, 20));
    }
    return pstFound;
}

void INTF_LPM_ArraysLookup(LPM_ARRAY_T **ppstArrays, uint32_t uiMax, uint32_t *puiCount,
                           MPI_REF_T *pstRef)
{
    uint32_t uiCount = 0;
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(pos, &g_stLPMArraysList) {
        if (uiCount >= uiMax) {
            break;
        }
        auto *pstArray = USI_LIST_ENTRY(pos, LPM_ARRAY_T, stList);
        if (EnterRemoveLock(&pstArray->stRemoveLock, pstRef)) {
            // The index moves only on a successful entry, so the result has no gaps: if the second
            // of three arrays refuses, slots 0 and 1 hold the first and third and the count is 2.
            ppstArrays[uiCount++] = pstArray;
        }
    }
    LPM_UnLockForArraysListRwLock();
    *puiCount = uiCount;
}

// Success enters the remove lock of the TPG entry, not that of the array, so the caller must
// already be keeping pstArray alive.
LPM_TPG_ENABLE_T *INTF_LPM_ArrayTpgLookup(LPM_ARRAY_T *pstArray, uint32_t uiTpgId, MPI_REF_T *pstRef)
{
    if (pstArray == nullptr) {
        return nullptr;
    }
    LPM_TPG_ENABLE_T *pstFound = nullptr;
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(pos, &pstArray->stTpgEnableList) {
        auto *pstEntry = USI_LIST_ENTRY(pos, LPM_TPG_ENABLE_T, stList);
        if (pstEntry->uiTpgId == uiTpgId) {
            if (EnterRemoveLock(&pstEntry->stRemoveLock, pstRef)) {
                pstFound = pstEntry;
            }
            break;
        }
    }
    LPM_UnLockForArraysListRwLock();
    return pstFound;
}

uint32_t LPM_ArrayPhyPathsLookup(LPM_ARRAY_T *pstArray, LPM_PHYPATH_T **ppstPhyPaths, uint32_t uiMax,
                                 uint32_t *puiCount, MPI_REF_T *pstRef)
{
    uint32_t uiCount = 0;
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(pos, &pstArray->stPhyPathList) {
        if (uiCount >= uiMax) {
            break;
        }
        auto *pstPhyPath = USI_LIST_ENTRY(pos, LPM_PHYPATH_T, stList);
        // The usable test must come first. In the other order a path that fails it would stay
        // entered with nobody to leave it.
        if (PhyPathUsable(pstPhyPath) && EnterRemoveLock(&pstPhyPath->stRemoveLock, pstRef)) {
            ppstPhyPaths[uiCount++] = pstPhyPath;
        }
    }
    LPM_UnLockForArraysListRwLock();
    *puiCount = uiCount;
    // The result is 0 in every case; only puiCount tells an empty answer, and stopping at uiMax is
    // not reported.
    return 0;
}

namespace {

// Ids of the physical paths of one array that pass the filter, appended after uiCount; false
// once more matched than fit.
bool CollectPhyPathIds(LPM_ARRAY_T *pstArray, bool bAnyTpg, uint32_t uiTpgId, uint32_t *puiIds,
                       uint32_t uiMax, uint32_t *puiCount)
{
    // Takes no lock, as both callers hold the arrays-list lock. Ids are copied without the usable
    // test and without entering remove locks, so disabled paths are listed too and an id may
    // outlive its path.
    LPM_FOR_EACH(pos, &pstArray->stPhyPathList) {
        auto *pstPhyPath = USI_LIST_ENTRY(pos, LPM_PHYPATH_T, stList);
        if (!bAnyTpg && pstPhyPath->uiTpgId != uiTpgId) {
            continue;
        }
        // Room is checked after the filter, so an exact fit still counts as complete: with uiMax
        // 4, four matches return true and a fifth returns false. With uiMax 0 the first match
        // returns false before puiIds is touched.
        if (*puiCount >= uiMax) {
            return false;
        }
        puiIds[(*puiCount)++] = pstPhyPath->uiPhyPathId;
    }
    return true;
}

}  // namespace

// The return value is the number of ids written, at most uiMax; that more ids matched is told only
// by the log.
uint32_t LPM_INTF_ArrayGetPhyPathIdsByTpgId(LPM_ARRAY_T *pstArray, uint32_t uiTpgId,
                                            uint32_t *puiIds, uint32_t uiMax)
{
    uint32_t uiCount = 0;
    LPM_ReadLockForArraysListRwLock();
    const bool bAll = CollectPhyPathIds(pstArray, false, uiTpgId, puiIds, uiMax, &uiCount);
    LPM_UnLockForArraysListRwLock();
    if (!bAll) {
        // The room is the querying caller's choice, and so is how often it asks.
        KLS_LOG_RATELIMITED(KLS_MOD_LPM, 48, KLS_LOG_WARN,
                            "LPM physical path id's num is over max{%u}, skip residual ids.", uiMax);
    }
    return uiCount;
}

uint32_t LPM_INTF_ArrayGetAllPhyPathIds(uint32_t *puiIds, uint32_t uiMax)
{
    uint32_t uiCount = 0;
    bool bAll = true;
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(pos, &g_stLPMArraysList) {
        // The count runs on across arrays: if the first gives 3 ids, the second starts at
        // puiIds[3]. The TPG id 0 is a filler, ignored because bAnyTpg is true.
        if (!CollectPhyPathIds(USI_LIST_ENTRY(pos, LPM_ARRAY_T, stList), true, 0, puiIds, uiMax, &uiCount)) {
            bAll = false;
            break;
        }
    }
    LPM_UnLockForArraysListRwLock();
    if (!bAll) {
        // The room is the querying caller's choice, and so is how often it asks.
        KLS_LOG_RATELIMITED(KLS_MOD_LPM, 48, KLS_LOG_WARN,
                            "LPM physical path id's num is over max{%u}, skip residual ids.", uiMax);
    }
    return uiCount;
}

// Remove locks are not tried here, so a path whose removal has begun can be counted although
// LPM_ArrayPhyPathsLookup would pass it over.
uint32_t INTF_LPM_GetArrayActivePhyPathNum(LPM_ARRAY_T *pstArray)
{
    uint32_t uiCount = 0;
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(pos, &pstArray->stPhyPathList) {
        if (PhyPathUsable(USI_LIST_ENTRY(pos, LPM_PHYPATH_T, stList))) {
            ++uiCount;
        }
    }
    LPM_UnLockForArraysListRwLock();
    return uiCount;
}

// One physical path with a LUN makes the array valid; the path's enable flag and state play no
// part. No lock is taken, so the caller must hold the arrays-list lock as
// LPM_PMGetValidArrayNumber does.
uint8_t LPM_PMGetIfArrayValid(LPM_ARRAY_T *pstArray)
{
    LPM_FOR_EACH(pos, &pstArray->stPhyPathList) {
        if (USI_LIST_ENTRY(pos, LPM_PHYPATH_T, stList)->uiLunNum > 0) {
            return 1;
        }
    }
    return 0;
}

uint32_t LPM_PMGetValidArrayNumber()
{
    uint32_t uiCount = 0;
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(pos, &g_stLPMArraysList) {
        // Adds the 0 or 1 of each array, so answers of 1, 0 and 1 give 2.
        uiCount += LPM_PMGetIfArrayValid(USI_LIST_ENTRY(pos, LPM_ARRAY_T, stList));
    }
    LPM_UnLockForArraysListRwLock();
    return uiCount;
}

// The routine runs after the arrays-list lock is left, so it may itself call functions that take
// that lock. When the allocation fails no array is visited, and the caller learns it only from the
// log.
void INTF_LPM_ExecuteFuncForEachArray(LPM_ARRAY_ROUTINE_T pfnRoutine, uint64_t ullArg)
{
    const uint32_t uiCount = INTF_LPM_ArraysCountGet();
    if (uiCount == 0 || pfnRoutine == nullptr) {
        return;
    }
    // GFP_KERNEL may sleep, so this function needs a context where sleeping is allowed.
    auto **ppstArrays = static_cast<LPM_ARRAY_T **>(
        MPI_ZMemAlloc(uiCount * sizeof(LPM_ARRAY_T *), kh::GFP_KERNEL));
    if (ppstArrays == nullptr) {
        LPM_ARRAY_LOG(KLS_LOG_ERROR, "%s.", "Allocate array memory fail");
        return;
    }
    MPI_REF_T stRef{};
    uint32_t uiTaken = 0;
    // The buffer was sized from an earlier count. Passing that same number as the limit keeps an
    // array added meanwhile from overflowing it, though an array may then be left out.
    INTF_LPM_ArraysLookup(ppstArrays, uiCount, &uiTaken, &stRef);
    for (uint32_t i = 0; i < uiTaken; ++i) {
        pfnRoutine(ppstArrays[i], ullArg);
        // Gives back the entry made by the snapshot, so the routine must not keep the pointer
        // beyond its return without a hold of its own.
        LPM_ArrayDeference(ppstArrays[i], &stRef);
    }
    // The size repeats the allocation's uiCount; uiTaken can be smaller.
    MPI_MemFree(ppstArrays, uiCount * sizeof(LPM_ARRAY_T *));
}

// ---- TPG names and retry settings ----------------------------------------------------------------

namespace {

void SetTpgName(LPM_ARRAY_T *pstArray, uint32_t uiTpgId, const char *pcName)
{
    // Ids 0 to LPM_MAX_TPG_ID each have a row in the name table; a larger id is dropped silently
    // to stay inside it.
    if (uiTpgId > LPM_MAX_TPG_ID) {
        return;
    }
    // A fixed number of bytes is copied whatever the name's length, so the source must have
    // LPM_TPG_NAME_LEN readable bytes. The terminator goes into the one extra byte of the row.
    std::memcpy(pstArray->aacTpgName[uiTpgId], pcName, LPM_TPG_NAME_LEN);
    pstArray->aacTpgName[uiTpgId][LPM_TPG_NAME_LEN] = '\0';
}

}  // namespace

void LPM_PMArrayUpdateTpgName(LPM_ARRAY_T *pstArray, LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath)
{
    if (pstArray == nullptr || pstDisk == nullptr || pstPath == nullptr ||
        pstDisk->pVendorData == nullptr) {
        return;
    }
    const auto *pstVendor = static_cast<const LPM_VENDOR_DISK_DATA_T *>(pstDisk->pVendorData);
    if (pstVendor->uiValid != 1) {
        return;
    }
    // A path that belongs to a TPG takes the TPG's name; without one, the name kept in the path
    // itself is used.
    const char *pcPathTpgName =
        pstPath->pstTpg != nullptr ? pstPath->pstTpg->aucTpgName : pstPath->aucTpgName;
    LPM_WriteLockForArraysListRwLock();
    // With equal ids the last write wins: for path TPG 1, work TPG 1 and owner TPG 2, row 1 ends
    // with the work name and row 2 with the owner name.
    SetTpgName(pstArray, pstPath->uiTpgId, pcPathTpgName);
    SetTpgName(pstArray, pstVendor->uiWorkTpgId, pstVendor->szWorkTpgName);
    SetTpgName(pstArray, pstVendor->uiOwnerTpgId, pstVendor->szOwnerTpgName);
    LPM_UnLockForArraysListRwLock();
}

MPI_RESULT_E INTF_LPM_SetArrayIoRetryTimes(LPM_ARRAY_T *pstArray, const uint32_t *puiCount)
{
    if (pstArray == nullptr || puiCount == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    LPM_WriteLockForArraysListRwLock();
    pstArray->uiIoRetryTimes = *puiCount;
    LPM_UnLockForArraysListRwLock();
    LPM_ARRAY_LOG(KLS_LOG_DEBUG, "array{%u} ioRetryTimes is updated to {%u}", pstArray->uiArrayId, *puiCount);
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_LPM_SetArrayIoRetryDelay(LPM_ARRAY_T *pstArray, const uint32_t *puiSeconds)
{
    if (pstArray == nullptr || puiSeconds == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    // Callers give seconds and the array keeps milliseconds, so 5 is stored and later dumped as
    // 5000. The product is 32 bits wide; inputs up to 4294967 convert exactly.
    const uint32_t uiMs = *puiSeconds * 1000;
    LPM_WriteLockForArraysListRwLock();
    pstArray->uiIoRetryDelay = uiMs;
    LPM_UnLockForArraysListRwLock();
    LPM_ARRAY_LOG(KLS_LOG_INFO, "array{%u} ioRetryDelay is updated to {%u}", pstArray->uiArrayId, uiMs);
    return MPI_RET_OK;
}

// ---- dump ------------------------------------------------------------------------------------------------

void LPM_PrintOneArray(LPM_ARRAY_T *pstArray)
{
    LPM_ARRAY_LOG(KLS_LOG_INFO, "%s.", "--------------------------------------------------------");
    LPM_ARRAY_LOG(KLS_LOG_INFO, "uiArrayId           =%u", pstArray->uiArrayId);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "szArrayName         =%s", pstArray->szArrayName);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "aucArraySn          =%.20s", pstArray->aucArraySn);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "aucVendorId         =%s", pstArray->aucVendorId);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "aucProductId        =%s", pstArray->aucProductId);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "aucRevisionId       =%s", pstArray->aucRevisionId);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "stArrayState         =%lu",
                  static_cast<unsigned long>(MPI_AtomicRead(&pstArray->stArrayState)));
    LPM_ARRAY_LOG(KLS_LOG_INFO, "bIsArrayChanged      =%u", pstArray->bIsArrayChanged);
    // The extension bits are merged into this line and the next: scsiCapability 1 with
    // capabilityExt 4 prints 5, so the output does not tell which field a bit came from.
    LPM_ARRAY_LOG(KLS_LOG_INFO, "scsiCapability       =%u", pstArray->scsiCapability | pstArray->capabilityExt);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "nvmeCapability       =%u", pstArray->nvmeCapability | pstArray->capabilityExt);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "szVenDriverName     =%.128s", pstArray->szVenDriverName);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "bLunTrespass        =%u", pstArray->bLunTrespass);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "uiIoRetryTimes      =%u", pstArray->uiIoRetryTimes);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "uiIoRetryDelay      =%u", pstArray->uiIoRetryDelay);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "bIOCanHoldon        =%u", pstArray->bIOCanHoldon);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "bIsSingleTpgMode    =%u", pstArray->bIsSingleTpgMode);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "bSendHostInfoFail   =%u", pstArray->bSendHostInfoFail);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "uiIoholdOnTime      =%u", pstArray->uiIoholdOnTime);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "lunPathNotRedundantFlag      =%u", pstArray->lunPathNotRedundantFlag);
}

void LPM_PrintOneTpgEnable(LPM_TPG_ENABLE_T *pstEntry, LPM_ARRAY_T *pstArray)
{
    // An id above LPM_MAX_TPG_ID has no row in the name table, so an empty name is printed instead
    // of reading past it.
    const char *pcName = pstEntry->uiTpgId <= LPM_MAX_TPG_ID ? pstArray->aacTpgName[pstEntry->uiTpgId] : "";
    LPM_ARRAY_LOG(KLS_LOG_INFO, "%s.", "   ----------------------------------------------------");
    LPM_ARRAY_LOG(KLS_LOG_INFO, "   uiTpgId       =%u", pstEntry->uiTpgId);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "   uiTpgName     =%s", pcName);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "   uiPathNum     =%u", pstEntry->uiPathNum);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "   bIsTpgEnbale  =%u", pstEntry->bIsTpgEnbale);
}

void LPM_PrintOnePhyPath(LPM_PHYPATH_T *p)
{
    char acInit[256];
    char acTarget[256];
    // The port names reach the log only in the converted form held by these local buffers.
    // Printing szInitiatorWWN or szTargetWWN directly would bypass the conversion.
    LPM_ConvertPortStrToSecure(acInit, sizeof(acInit), p->szInitiatorWWN, p->ucPhyPathPortType);
    LPM_ConvertPortStrToSecure(acTarget, sizeof(acTarget), p->szTargetWWN, p->ucPhyPathPortType);
    // Widens each reading to match %lu. The atomics are read one at a time, so the lines of one
    // path need not show a single instant.
    auto ul = [](const MPI_ATOMIC_T &a) { return static_cast<unsigned long>(MPI_AtomicRead(&a)); };
    LPM_ARRAY_LOG(KLS_LOG_INFO, "%s.", "   ----------------------------------------------------");
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           uiPhyPathId          =%u", p->uiPhyPathId);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           szInitiatorWWN       =%s", acInit);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           szTargetWWN          =%s", acTarget);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           uiTpgId              =%u", p->uiTpgId);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           uiArrayId            =%u", p->uiArrayId);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           stPhyPathState       =%lu", ul(p->stPhyPathState));
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           bIsPhyPathEnable     =%u", p->bIsPhyPathEnable);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           uiPhyPathState       =%u", p->uiPhyPathState);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           ucPhyPathPortType    =%u", p->ucPhyPathPortType);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           ulRemoveDelayTime    =%lu", static_cast<unsigned long>(p->ulRemoveDelayTime));
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           uiPhyPathFailedCount     =%u", p->uiPhyPathFailedCount);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           stPhyPathIoState     =%lu", ul(p->stPhyPathIoState));
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           stPhyPathDetectStartType =%lu", ul(p->stPhyPathDetectStartType));
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           stPathCheckStep      =%lu", ul(p->stPathCheckStep));
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           stPathCheckStepShow  =%lu", ul(p->stPathCheckStepShow));
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           stLinkErrorDetectSuccessCount  =%lu", ul(p->stLinkErrorDetectSuccessCount));
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           stLinkErrorAutoDetectFailTime.ulSeconds =%ld",
                  static_cast<long>(p->stLinkErrorAutoDetectFailTime.ullSeconds));
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           stLinkErrorAutoDetectFailTime.ulMicroSeconds =%ld",
                  static_cast<long>(p->stLinkErrorAutoDetectFailTime.ullMicroSeconds));
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           lTotalDetectTime    =%ld", static_cast<long>(p->lTotalDetectTime));
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           uiLunNum            =%u", p->uiLunNum);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           stBusyPathNum       =%lu", ul(p->stBusyPathNum));
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           stPhyPathLBSData.stCmdIoCount =%lu",
                  static_cast<unsigned long>(LPM_PhyPathInFlightIo(p)));
    LPM_ARRAY_LOG(KLS_LOG_INFO, "           stPhyPathLBSData.stCmdBlockSize =%lu",
                  static_cast<unsigned long>(LPM_PhyPathInFlightBytes(p)));
}

int32_t INTF_LPM_ArrayPrintInfo()
{
    // One hold covers the whole dump, nested lists included. The print functions called below must
    // therefore not use the lookups, which take this lock themselves.
    LPM_ReadLockForArraysListRwLock();
    LPM_ARRAY_LOG(KLS_LOG_INFO, "g_uiLPMArraysCount       =%u", g_uiLPMArraysCount);
    LPM_FOR_EACH(pos, &g_stLPMArraysList) {
        auto *pstArray = USI_LIST_ENTRY(pos, LPM_ARRAY_T, stList);
        LPM_PrintOneArray(pstArray);
        LPM_FOR_EACH(e, &pstArray->stTpgEnableList) {
            LPM_PrintOneTpgEnable(USI_LIST_ENTRY(e, LPM_TPG_ENABLE_T, stList), pstArray);
        }
        LPM_FOR_EACH(p, &pstArray->stPhyPathList) {
            LPM_PrintOnePhyPath(USI_LIST_ENTRY(p, LPM_PHYPATH_T, stList));
        }
    }
    LPM_UnLockForArraysListRwLock();
    return 0;
}
