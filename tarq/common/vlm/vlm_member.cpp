// Member disks of a vlun: listing them with their remove locks entered, running routines over
// their paths and devices, forwarding calls to the operations record and the hook, the vlun's
// capacity, and the per-vlun configuration keys.
#include <cstdlib>
#include <cstring>

#include "kcf.h"
#include "kls_print.h"
#include "vlm_log.h"
#include "vlm_vlun.h"
#include "vlm_aggre.h"
#include "vx_escape.h"

namespace {

constexpr uint32_t VLM_FILE_NO = 145;
constexpr uint32_t VLM_CFG_VALUE_LEN = 64;
// Limit for comparing keys. The comparison includes the terminator of a shorter key, so "tw_mode"
// does not match a longer key that starts with it.
constexpr uint32_t VLM_CFG_KEY_CMP_LEN = 32;
constexpr uint32_t VLM_KCF_SCOPE_COMMON = 100;
constexpr uint32_t VLM_KCF_SCOPE_LUN = 102;

// One configuration key and the routine that applies its text value to a vlun.
struct VLM_VLUN_CFG_HANDLER_T {
    const char *pcKey;
    void (*pfnSet)(VLM_VLUN_T *pstVLun, const char *pcValue);
};

// Shared by the registration, the apply-all routine and the dispatch of a single change, so a row
// added here takes part in all three. The apply-all routine works through the rows in this order.
const VLM_VLUN_CFG_HANDLER_T g_vlmVLunCfgHandler[] = {
    {"tw_mode", VLM_INTF_TWSetMode},
    {"tw_primary", VLM_INTF_TWSetMaster},
    {"tw_split_size", VLM_INTF_TWSetSplitSize},
    {"apd_to_pdl_mode", VLM_VLunSetAPDToPDLMode},
    {"apd_to_pdl_timeout", VLM_VLunSetAPDToPDLTimeout},
    {"tw_lb_mode", VLM_INTF_TWSetLBMode},
};

// Lists the members, or none while the vlun is going away. bUseful picks the disks that may
// carry I/O now.
void VLM_ListMembers(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, int32_t iMax, int32_t *piCount,
                     MPI_REF_T *pstRef, bool bUseful)
{
    *piCount = 0;
    // The count is already 0 here, so a caller without room gets an empty list and has nothing to
    // release.
    if (iMax < 1) {
        return;
    }
    // The state test and the entering of the remove locks on the listed disks share one hold of
    // the lock. Callers must therefore not hold stVLunLock already.
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    int32_t iState = MPI_AtomicRead(&pstVLun->stState);
    if (iState == VLUN_REMOVING || iState == VLUN_REMOVED) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_WARN, "vlun id {%u} sn {%s} is in state {%lu}.",
                pstVLun->uiVLunId, pstVLun->aucSn, static_cast<unsigned long>(iState));
    } else if (pstVLun->ucType != VLM_VLUN_TYPE_COMMON) {
        if (bUseful) {
            int32_t iChosen = 0;
            // This call gets no tracking reference: it just chooses disks, and the loop below
            // enters their remove locks. The plain member listing further down is handed pstRef
            // instead.
            VLM_INTF_AggreGetAllUsefulDisks(pstVLun, ppstDisks, iMax, &iChosen);
            // Only a disk whose remove lock was entered is handed out.
            int32_t iHeld = 0;
            for (int32_t i = 0; i < iChosen; ++i) {
                if (pstVLun->pstOps->pfnHandleDiskRemoveLock(ppstDisks[i], 1) != 1) {
                    continue;
                }
                // Packs the held disks to the front in place. iHeld never passes i, so no unread
                // entry is overwritten. For example, if B of A, B, C is refused, the list becomes
                // A, C with a count of 2, and whatever lies beyond the count is not to be used.
                ppstDisks[iHeld++] = ppstDisks[i];
                // One item is taken for each disk handed out, matching the one that
                // VLM_PutMemberDisks gives back for each disk.
                if (pstRef != nullptr) {
                    MPI_Ref_GetItem(pstRef);
                }
            }
            *piCount = iHeld;
        } else {
            VLM_INTF_AggreGetAllMemberDisks(pstVLun, ppstDisks, iMax, piCount, pstRef);
        }
    } else if (pstVLun->pstDiskCtx != nullptr) {
        // A disk whose removal has begun is not handed out.
        if (pstVLun->pstOps->pfnHandleDiskRemoveLock(pstVLun->pstDiskCtx, 1) == 1) {
            // A common vlun has a single disk, so the list holds one entry at most and bUseful
            // makes no difference.
            ppstDisks[0] = pstVLun->pstDiskCtx;
            if (pstRef != nullptr) {
                MPI_Ref_GetItem(pstRef);
            }
            *piCount = 1;
        }
    } else {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR, "vlun id {%u} sn {%s} has no disk.",
                pstVLun->uiVLunId, pstVLun->aucSn);
    }
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
}

// A vlun's members for one operation: listed, worked on, released.
struct VLM_MEMBERS_T {
    // Only the first iCount entries are valid and held.
    LPM_DISK_T *apstDisks[VLM_MAX_MEMBER_DISKS] = {};
    int32_t iCount = 0;
    // One tracking record serves all the listed disks; its serial number is used again for each
    // disk on release.
    MPI_REF_T stRef{};
};

// Fills a fresh VLM_MEMBERS_T. Each call needs one VLM_PutMembers with the same vlun, on every way
// out of the operation. An empty result needs no special handling, since the loops and the release
// then do nothing.
void VLM_TakeMembers(VLM_VLUN_T *pstVLun, VLM_MEMBERS_T *pstMembers)
{
    VLM_INTF_GetAllMemberDisk(pstVLun, pstMembers->apstDisks, VLM_MAX_MEMBER_DISKS, &pstMembers->iCount,
                              &pstMembers->stRef);
}

void VLM_PutMembers(VLM_VLUN_T *pstVLun, VLM_MEMBERS_T *pstMembers)
{
    VLM_PutMemberDisks(pstVLun, pstMembers->apstDisks, pstMembers->iCount, &pstMembers->stRef);
}

}  // namespace

// Lists the members whether or not they can carry I/O now. On return the disks are held, and the
// caller hands the same array, count and reference to VLM_PutMemberDisks.
void VLM_INTF_GetAllMemberDisk(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, int32_t iMax,
                               int32_t *piCount, MPI_REF_T *pstRef)
{
    VLM_ListMembers(pstVLun, ppstDisks, iMax, piCount, pstRef, false);
}

// Differs from VLM_INTF_GetAllMemberDisk for aggregated vluns, where the driver's choice narrows
// the list; a common vlun gives the same result through both. Release is the same too.
void VLM_INTF_GetAllUsefulDisk(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, int32_t iMax,
                               int32_t *piCount, MPI_REF_T *pstRef)
{
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_DEBUG, "pstVlun {%p} id {%u}", static_cast<void *>(pstVLun),
            pstVLun->uiVLunId);
    VLM_ListMembers(pstVLun, ppstDisks, iMax, piCount, pstRef, true);
}

// Undoes a listing: the argument 0 leaves the remove lock that 1 entered. It must get exactly the
// disks listed, once, because each pass releases one lock and one tracking item.
void VLM_PutMemberDisks(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, int32_t iCount, MPI_REF_T *pstRef)
{
    for (int32_t i = 0; i < iCount; ++i) {
        pstVLun->pstOps->pfnHandleDiskRemoveLock(ppstDisks[i], 0);
        MPI_Ref_PutItem(pstRef != nullptr ? pstRef->uiSno : 0);
    }
}

// Runs the routine over the devices of each member. The listing has already left the vlun's spin
// lock, so the routine runs without it, while the remove locks stay entered until the last member
// is done.
void INTF_VLM_ExecuteForEachDevice(VLM_VLUN_T *pstVLun, VLM_PATH_ROUTINE_T pfnRoutine, void *pArg)
{
    VLM_MEMBERS_T stMembers;
    VLM_TakeMembers(pstVLun, &stMembers);
    for (int32_t i = 0; i < stMembers.iCount; ++i) {
        pstVLun->pstOps->pfnExecuteForEachOfDevice(stMembers.apstDisks[i], pfnRoutine, pArg);
    }
    VLM_PutMembers(pstVLun, &stMembers);
}

void INTF_VLM_ExcuteForEachPathInPathSet(VLM_VLUN_T *pstVLun, VLM_PATH_ROUTINE_T pfnRoutine, void *pArg)
{
    VLM_MEMBERS_T stMembers;
    VLM_TakeMembers(pstVLun, &stMembers);
    for (int32_t i = 0; i < stMembers.iCount; ++i) {
        pstVLun->pstOps->pfnExecuteForEachInPathSet(stMembers.apstDisks[i], pfnRoutine, pArg);
    }
    VLM_PutMembers(pstVLun, &stMembers);
}

// Every member gets the same name, since the members together appear as one device.
void INTF_VLM_SetDeviceNameForDisk(const char *pcName, VLM_VLUN_T *pstVLun)
{
    VLM_MEMBERS_T stMembers;
    VLM_TakeMembers(pstVLun, &stMembers);
    for (int32_t i = 0; i < stMembers.iCount; ++i) {
        pstVLun->pstOps->pfnSetDeviceName(pcName, stMembers.apstDisks[i]);
    }
    VLM_PutMembers(pstVLun, &stMembers);
}

void INTF_VLM_GetVLunDiskId(VLM_VLUN_T *pstVLun, uint32_t uiMax, uint32_t *puiIds, int32_t *piCount)
{
    VLM_MEMBERS_T stMembers;
    VLM_TakeMembers(pstVLun, &stMembers);
    int32_t iOut = 0;
    // Walks from the last member to the first, so when uiMax is too small the first members are
    // the ones left out. With members A and B and room for one id, B's id is returned and the
    // count is 1.
    for (int32_t i = stMembers.iCount - 1; i >= 0 && static_cast<uint32_t>(iOut) < uiMax; --i) {
        puiIds[iOut++] = pstVLun->pstOps->pfnGetIdByDisk(stMembers.apstDisks[i]);
    }
    *piCount = iOut;
    // Releases all the listed members, including those that did not fit into the caller's array.
    VLM_PutMembers(pstVLun, &stMembers);
}

// Adds the members' path counts to the caller's four totals, so the caller must set them to a
// start value. Members counting 2, 1, 0, 0 and 3, 0, 1, 0 raise the totals by 5, 1, 1 and 0. An
// unknown vlun or an empty list returns MPI_RET_FAIL and leaves the totals alone.
MPI_RESULT_E INTF_VLM_GetVLunPathCount(uint32_t uiId, uint64_t *pullC1, uint64_t *pullC2,
                                       uint64_t *pullC3, uint64_t *pullC4)
{
    MPI_REF_T stRef{};
    VLM_VLUN_T *pstVLun = INTF_VLM_VLunLookup(uiId, &stRef);
    if (pstVLun == nullptr) {
        return MPI_RET_FAIL;
    }
    VLM_MEMBERS_T stMembers;
    VLM_TakeMembers(pstVLun, &stMembers);
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    for (int32_t i = 0; i < stMembers.iCount; ++i) {
        // Zeroed for each member, so a call that writes nothing adds nothing.
        uint64_t aullCounts[4] = {0, 0, 0, 0};
        MPI_RESULT_E eOne = pstVLun->pstOps->pfnGetPathCount(stMembers.apstDisks[i], &aullCounts[0],
                                                            &aullCounts[1], &aullCounts[2], &aullCounts[3]);
        // The first member's result becomes the result of the whole call; the counts of later
        // members are added whatever they return.
        if (i == 0) {
            eRet = eOne;
        }
        *pullC1 += aullCounts[0];
        *pullC2 += aullCounts[1];
        *pullC3 += aullCounts[2];
        *pullC4 += aullCounts[3];
    }
    // The members go first, because their release still works through the vlun's operations
    // record; then the vlun reference and its tracking item.
    VLM_PutMembers(pstVLun, &stMembers);
    INTF_VLM_VLunDeference(pstVLun);
    MPI_Ref_PutItem(stRef.uiSno);
    return eRet;
}

// One member with any priority other than VLM_DISK_PRIORITY_NO_PATH is enough. A vlun with no
// listed member, such as one being removed, counts as having no active path.
bool INTF_VLM_VlunIsHaveActivePath(VLM_VLUN_T *pstVLun)
{
    VLM_MEMBERS_T stMembers;
    VLM_TakeMembers(pstVLun, &stMembers);
    bool bActive = false;
    for (int32_t i = 0; i < stMembers.iCount; ++i) {
        if (pstVLun->pstOps->pfnGetDiskPriority(stMembers.apstDisks[i]) != VLM_DISK_PRIORITY_NO_PATH) {
            bActive = true;
        }
    }
    VLM_PutMembers(pstVLun, &stMembers);
    return bActive;
}

// Returns 1 as soon as one member is reported reserved. An unknown vlun gives 0, the same answer
// as a vlun without reservations.
uint8_t INTF_VLM_VLunIsClustered(uint32_t uiId)
{
    MPI_REF_T stRef{};
    VLM_VLUN_T *pstVLun = INTF_VLM_VLunLookup(uiId, &stRef);
    if (pstVLun == nullptr) {
        return 0;
    }
    VLM_MEMBERS_T stMembers;
    VLM_TakeMembers(pstVLun, &stMembers);
    uint8_t ucClustered = 0;
    for (int32_t i = 0; i < stMembers.iCount; ++i) {
        if (pstVLun->pstOps->pfnDiskIsReserved(stMembers.apstDisks[i]) == 1) {
            ucClustered = 1;
        }
    }
    VLM_PutMembers(pstVLun, &stMembers);
    INTF_VLM_VLunDeference(pstVLun);
    MPI_Ref_PutItem(stRef.uiSno);
    return ucClustered;
}

// The sector count of the last member that has a usable path.
MPI_RESULT_E VLM_VlunGetSectorsForReset(VLM_VLUN_T *pstVLun, uint64_t *pullSectors)
{
    VLM_MEMBERS_T stMembers;
    VLM_TakeMembers(pstVLun, &stMembers);
    // Stays a failure, with *pullSectors untouched, when no listed member has a usable path. If
    // members of 100 and 200 sectors are both usable the answer is 200; if the second has no path
    // it is 100.
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    for (int32_t i = 0; i < stMembers.iCount; ++i) {
        if (pstVLun->pstOps->pfnGetDiskPriority(stMembers.apstDisks[i]) != VLM_DISK_PRIORITY_NO_PATH) {
            *pullSectors = VLM_DiskSectors(stMembers.apstDisks[i]);
            eRet = MPI_RET_OK;
        }
    }
    VLM_PutMembers(pstVLun, &stMembers);
    return eRet;
}

// Refreshes the stored capacity without calling the hook. With no usable path the last known value
// is kept rather than replaced by 0.
void INTF_VLM_VlunUpdateCapacity(VLM_VLUN_T *pstVLun)
{
    uint64_t ullSectors = 0;
    if (VLM_VlunGetSectorsForReset(pstVLun, &ullSectors) == MPI_RET_OK) {
        pstVLun->ullSectors = ullSectors;
    }
}

MPI_RESULT_E VLM_VlunResetCapacity(uint32_t uiId)
{
    VLM_VLUN_HOOK_T *pstHook = VLM_GetVLMVLunHook();
    // Checked before the lookup, so this early return has no reference to give back.
    if (pstHook == nullptr || pstHook->pfnResetCapacity == nullptr) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR, "vlm vlun hook{%p} is invalid.",
                static_cast<void *>(pstHook));
        return MPI_RET_FAIL;
    }
    MPI_REF_T stRef{};
    VLM_VLUN_T *pstVLun = INTF_VLM_VLunLookupWithStatus(uiId, &stRef, 1);
    if (pstVLun == nullptr) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR, "LPM can't find vlun id {%u}.", uiId);
        return MPI_RET_FAIL;
    }
    uint64_t ullSectors = 0;
    MPI_RESULT_E eRet = VLM_VlunGetSectorsForReset(pstVLun, &ullSectors);
    if (eRet == MPI_RET_OK) {
        // The hook is told first, and the stored capacity changes after it has accepted the new
        // size. If it refuses, the vlun keeps its old value and the caller gets the hook's result.
        eRet = pstHook->pfnResetCapacity(pstVLun, ullSectors);
        if (eRet == MPI_RET_OK) {
            MPI_SpinLockEnter(&pstVLun->stVLunLock);
            pstVLun->ullSectors = ullSectors;
            MPI_SpinLockLeave(&pstVLun->stVLunLock);
        }
    }
    INTF_VLM_VLunDeference(pstVLun);
    MPI_Ref_PutItem(stRef.uiSno);
    return eRet;
}

void INTF_VLM_VlunUpdatePLunId(VLM_VLUN_T *pstVLun)
{
    // Without a disk of its own, the vlun keeps the id it had.
    if (pstVLun != nullptr && pstVLun->pstDiskCtx != nullptr) {
        pstVLun->ullPLunId = VLM_DiskPLunId(pstVLun->pstDiskCtx);
    }
}

/* ---- Calls passed to a slot ---- */

void INTF_VLM_VLunTurnoffHoldIo(VLM_VLUN_T *pstVLun)
{
    // This and the next three routines pass straight through the operations record, so the vlun
    // must already have one with these slots filled.
    pstVLun->pstOps->pfnTurnOffHoldOn(pstVLun);
}

void INTF_VLM_VLunTurnOnHoldIo(VLM_VLUN_T *pstVLun)
{
    pstVLun->pstOps->pfnTurnOnHoldOn(pstVLun);
}

MPI_RESULT_E INTF_VLM_GetVLunClusterData(VLM_VLUN_T *pstVLun, LPM_DISK_CLUSTER_DATA_T *pstData)
{
    return pstVLun->pstOps->pfnGetClusterData(pstVLun, pstData);
}

MPI_RESULT_E INTF_VLM_SetVLunClusterData(VLM_VLUN_T *pstVLun, LPM_DISK_CLUSTER_DATA_T *pstData)
{
    return pstVLun->pstOps->pfnSetClusterData(pstVLun, pstData);
}

// The vlun is given as a 64-bit value and handed on unchanged, with no lookup here. Without the
// hook the call fails.
MPI_RESULT_E INTF_VLM_ExecuteForVhbaVlun(uint64_t ullVLun, uint32_t uiOp, uint64_t ullArg)
{
    VLM_VLUN_HOOK_T *pstHook = VLM_GetVLMVLunHook();
    if (pstHook == nullptr || pstHook->pfnExecuteForVLun == nullptr) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_WARN, "get vhba hook fun fail. {%p}",
                static_cast<void *>(pstHook));
        return MPI_RET_FAIL;
    }
    return pstHook->pfnExecuteForVLun(ullVLun, uiOp, ullArg);
}

/* ---- Configuration ---- */

void VLM_VLunSetAPDToPDLMode(VLM_VLUN_T *pstVLun, const char *pcValue)
{
    // Just the exact text "1" switches the mode on; anything else, including "01" or an empty
    // value, gives 0.
    uint8_t ucMode = std::strcmp(pcValue, "1") == 0 ? 1 : 0;
    VLM_VLUN_HOOK_T *pstHook = VLM_GetVLMVLunHook();
    if (pstHook != nullptr && pstHook->pfnSetApdToPdl != nullptr) {
        // The mode and the timeout share one hook slot. Each setter passes a pointer for its own
        // value and null for the other.
        pstHook->pfnSetApdToPdl(pstVLun, &ucMode, nullptr);
    }
}

void VLM_VLunSetAPDToPDLTimeout(VLM_VLUN_T *pstVLun, const char *pcValue)
{
    // The configured number is scaled by 1000 before it reaches the hook: "30" becomes 30000.
    uint32_t uiMs = static_cast<uint32_t>(MPI_atoi(pcValue)) * 1000u;
    VLM_VLUN_HOOK_T *pstHook = VLM_GetVLMVLunHook();
    if (pstHook != nullptr && pstHook->pfnSetApdToPdl != nullptr) {
        pstHook->pfnSetApdToPdl(pstVLun, nullptr, &uiMs);
    }
}

// Brings one key of one vlun up to date. The new value is not passed in but read back from the
// configuration by the vlun's serial, then given to the setter of the matching row. If the read
// fails, no setter runs and the vlun keeps its setting.
MPI_RESULT_E VLM_SetVLunCfgDispatch(VLM_VLUN_T *pstVLun, const char *pcKey)
{
    char acValue[VLM_CFG_VALUE_LEN] = {0};
    if (INTF_KCF_GetUserCfg(pstVLun->aucSn, nullptr, pcKey, acValue, sizeof(acValue)) != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR, "Query cfg [%s] failed", pcKey);
        return MPI_RET_FAIL;
    }
    // Makes the text terminated whatever length was copied, since the setters and the log treat it
    // as a C string.
    acValue[sizeof(acValue) - 1] = '\0';
    for (const VLM_VLUN_CFG_HANDLER_T &stRow : g_vlmVLunCfgHandler) {
        if (std::strncmp(stRow.pcKey, pcKey, VLM_CFG_KEY_CMP_LEN) == 0) {
            stRow.pfnSet(pstVLun, acValue);
            break;
        }
    }
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_DEBUG, "VLun[%u] cfg [%s] changed to [%s]", pstVLun->uiVLunId,
            pcKey, VX_ESC(acValue));
    return MPI_RET_OK;
}

void VLM_INTF_VLunSetAllConfig(VLM_VLUN_T *pstVLun)
{
    for (const VLM_VLUN_CFG_HANDLER_T &stRow : g_vlmVLunCfgHandler) {
        // Cleared for each key, so nothing of the previous value is carried over.
        char acValue[VLM_CFG_VALUE_LEN] = {0};
        if (INTF_KCF_GetUserCfg(pstVLun->aucSn, nullptr, stRow.pcKey, acValue, sizeof(acValue)) != MPI_RET_OK) {
            KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_DEBUG, "Query cfg [%s] failed", stRow.pcKey);
            // A key that cannot be read leaves that setting as it is, and the remaining keys are
            // still applied.
            continue;
        }
        acValue[sizeof(acValue) - 1] = '\0';
        stRow.pfnSet(pstVLun, acValue);
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_DEBUG, "VLun[%u] cfg [%s] changed to [%s]",
                pstVLun->uiVLunId, stRow.pcKey, VX_ESC(acValue));
    }
}

// Fits the dispatch to the vlun walker, whose callback returns nothing, so the result for a single
// vlun is dropped.
static void VLM_VLunCfgDispatchEach(VLM_VLUN_T *pstVLun, void *pKey)
{
    (void)VLM_SetVLunCfgDispatch(pstVLun, static_cast<const char *>(pKey));
}

// Entry point for configuration changes. The scope decides the reach: common applies the key to
// each vlun walked, LUN to the one whose serial is pcId, and any other scope is refused.
MPI_RESULT_E VLM_VLunKCFCallbackSetCfg(uint32_t uiScope, const char *pcKey, const char *pcId)
{
    if (uiScope == VLM_KCF_SCOPE_COMMON) {
        // The const is cast away just to fit the walker's void pointer; the adapter casts it back
        // and does not write through it. The result is MPI_RET_OK even if the key failed on some
        // vlun.
        VLM_INTF_VLunExecuteForEach(VLM_VLunCfgDispatchEach, const_cast<char *>(pcKey));
        return MPI_RET_OK;
    }
    if (uiScope == VLM_KCF_SCOPE_LUN) {
        MPI_REF_T stRef{};
        // A null id skips the lookup and ends in the same failure path as an unknown serial.
        VLM_VLUN_T *pstVLun =
            pcId != nullptr ? VLM_INTF_LookupVlunBySn(pcId, VLM_VLUN_SN_LEN, &stRef) : nullptr;
        if (pstVLun == nullptr) {
            KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR, "pstVLun{%s} lookup fail.",
                    VX_ESC(pcId != nullptr ? pcId : ""));
            return MPI_RET_FAIL;
        }
        MPI_RESULT_E eRet = VLM_SetVLunCfgDispatch(pstVLun, pcKey);
        INTF_VLM_VLunDeference(pstVLun);
        MPI_Ref_PutItem(stRef.uiSno);
        return eRet;
    }
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR, "invalid cfg type %u.", uiScope);
    return MPI_RET_FAIL;
}

// Registers the same callback for each key of the table; the callback learns from its key argument
// which one changed. A failed registration does not stop the others.
void VLM_INTF_VLunRegisterKCFCallbackSetCfg()
{
    for (const VLM_VLUN_CFG_HANDLER_T &stRow : g_vlmVLunCfgHandler) {
        (void)INTF_KCF_RegisterCallback(stRow.pcKey, VLM_VLunKCFCallbackSetCfg);
    }
}
