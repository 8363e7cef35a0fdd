// The HBA enable list: one entry per initiator port that a physical path has used, with its
// enable switch and path count, and the rules that decide whether an HBA may be disabled.
#include <cstring>

#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_phypath.h"

// Keeps a spinlock-guarded linked list of entries keyed by initiator name, and answers disable
// questions by walking the arrays and disks instead of that list. LPM_HbaEnableListInit has to
// succeed before any other call, since the rest rely on its lock. An entry is created already
// enabled, then found by name; a successful lookup holds the entry's remove lock until
// LPM_HbaDeference. Teardown unlinks each entry first and destroys it afterwards. The disable
// check only reads state, while the switch itself is changed separately by entry id.
#define LPM_HBA_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 56, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

// The head links to itself in both directions, which is the empty state that the list walks test
// for.
LPM_HBA_ENABLE_LIST_T g_lpmHbaEnableList = {{&g_lpmHbaEnableList.stHead, &g_lpmHbaEnableList.stHead}, {}, 0};

namespace {

bool SameName(const char *pcA, const char *pcB)
{
    // The bound matters because a name may fill its whole field without a terminator.
    return std::strncmp(pcA, pcB, LPM_PHYPATH_PORT_NAME_LEN) == 0;
}

// Needs an entry that is off the list and whose remove lock was initialized.
void DestroyEntry(LPM_HBA_ENABLE_T *pstEntry)
{
    MPI_DiyRemoveLockDestroy(&pstEntry->stRemoveLock);
    MPI_MemFree(pstEntry, sizeof(LPM_HBA_ENABLE_T));
}

// Shows an initiator name of an HBA entry (241 bytes, not terminated) in a log line.
void DisplayName(char *pcOut, uint32_t uiSize, const char *pcName, uint8_t ucPortType)
{
    // The extra zeroed byte guarantees a terminator even when the name uses all 241 bytes.
    char acName[LPM_PHYPATH_PORT_NAME_LEN + 1] = {};
    std::memcpy(acName, pcName, strnlen(pcName, LPM_PHYPATH_PORT_NAME_LEN));
    LPM_ConvertPortStrToSecure(pcOut, uiSize, acName, ucPortType);
}

}  // namespace

MPI_RESULT_E LPM_HbaEnableListInit()
{
    const MPI_RESULT_E eRet = MPI_SpinLockInitialize(&g_lpmHbaEnableList.stLock);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    USI_ListInit(&g_lpmHbaEnableList.stHead);
    g_lpmHbaEnableList.uiHbaEnableListNum = 0;
    return MPI_RET_OK;
}

// This is a spinlock, so lookups and other readers exclude each other as well as writers.
void LPM_WriteLockForHbaEnableListLock()
{
    MPI_SpinLockEnter(&g_lpmHbaEnableList.stLock);
}

void LPM_UnLockForHbaEnableListLock()
{
    MPI_SpinLockLeave(&g_lpmHbaEnableList.stLock);
}

MPI_SPINLOCK_T *LPM_GetHbaEnableListLock()
{
    return &g_lpmHbaEnableList.stLock;
}

LPM_HBA_ENABLE_LIST_T *LPM_GetHbaEnableList()
{
    return &g_lpmHbaEnableList;
}

// Reads without taking the list lock; a caller that needs the number to agree with the list must
// hold it.
uint32_t LPM_GetHbaEnableListNum()
{
    return g_lpmHbaEnableList.uiHbaEnableListNum;
}

// The next entry created takes this value as its id, so a number already in use would give two
// entries the same id.
void LPM_SetHbaEnableListNum(uint32_t uiNum)
{
    g_lpmHbaEnableList.uiHbaEnableListNum = uiNum;
}

// Does not search for an entry with the same name, so a second call for the same port adds a
// second entry. Failure is only logged, as there is no return value.
void LPM_CreateHBAEnableEntry(LPM_PHYPATH_T *pstPhyPath)
{
    auto *pstEntry = static_cast<LPM_HBA_ENABLE_T *>(MPI_ZMemAlloc(sizeof(LPM_HBA_ENABLE_T), kh::GFP_KERNEL));
    if (pstEntry == nullptr) {
        LPM_HBA_LOG(KLS_LOG_ERROR, "create a new HBAEnable entry for physical path {%u} fail.",
                    pstPhyPath->uiPhyPathId);
        return;
    }
    pstEntry->bIsHbaEnable = 1;
    pstEntry->uiPathNum = 1;
    pstEntry->ucPortType = pstPhyPath->ucPhyPathPortType;
    std::memcpy(pstEntry->szInitiatorWWN, pstPhyPath->szInitiatorWWN, LPM_PHYPATH_PORT_NAME_LEN);
    USI_ListInit(&pstEntry->stList);
    // Must come before the entry is linked, because a lookup may acquire this lock as soon as the
    // entry is on the list. On failure the memory is freed directly, since there is no initialized
    // lock to destroy.
    if (MPI_DiyRemoveLockInit(&pstEntry->stRemoveLock) != MPI_RET_OK) {
        LPM_HBA_LOG(KLS_LOG_ERROR, "create a new HBAEnable entry for physical path {%u} fail.",
                    pstPhyPath->uiPhyPathId);
        MPI_MemFree(pstEntry, sizeof(LPM_HBA_ENABLE_T));
        return;
    }
    LPM_WriteLockForHbaEnableListLock();
    // The id is taken and the count raised under one lock hold, so parallel creations get
    // different ids: with a count of 2 the new entry becomes 2 and the count 3.
    pstEntry->uiHbaId = g_lpmHbaEnableList.uiHbaEnableListNum;
    g_lpmHbaEnableList.uiHbaEnableListNum += 1;
    USI_ListAddTail(&pstEntry->stList, &g_lpmHbaEnableList.stHead);
    LPM_UnLockForHbaEnableListLock();
    LPM_HBA_LOG(KLS_LOG_DEBUG, "create a new HBAEnable {%u} for physical path {%u} succeed.", pstEntry->uiHbaId,
                pstPhyPath->uiPhyPathId);
}

// Compares at most the 241 bytes an entry holds, and never past the caller's terminator.
LPM_HBA_ENABLE_T *LPM_PMHBALookup(const char *pcName, uint32_t uiLength, MPI_REF_T *pstRef)
{
    if (pcName == nullptr) {
        return nullptr;
    }
    // A length of 300 is cut to 241, while 16 compares only the first 16 bytes, so longer names
    // sharing that prefix match too.
    const uint32_t uiCompare = uiLength < LPM_PHYPATH_PORT_NAME_LEN ? uiLength : LPM_PHYPATH_PORT_NAME_LEN;
    LPM_HBA_ENABLE_T *pstFound = nullptr;
    LPM_WriteLockForHbaEnableListLock();
    for (USI_LIST_T *e = g_lpmHbaEnableList.stHead.pstNext; e != &g_lpmHbaEnableList.stHead; e = e->pstNext) {
        auto *pstEntry = USI_LIST_ENTRY(e, LPM_HBA_ENABLE_T, stList);
        if (std::strncmp(pstEntry->szInitiatorWWN, pcName, uiCompare) != 0) {
            continue;
        }
        // Acquired while the list lock still keeps the entry linked, so it cannot be destroyed
        // between match and hold. A refused entry is skipped and the search goes on.
        if (MPI_DiyRemoveLockAcquire(&pstEntry->stRemoveLock) == 0) {
            LPM_HBA_LOG(KLS_LOG_WARN, "Acquire RemoveLock failed.");
            continue;
        }
        if (pstRef != nullptr) {
            MPI_Ref_GetItem(pstRef);
        }
        pstFound = pstEntry;
        break;
    }
    LPM_UnLockForHbaEnableListLock();
    // Logging waits until the spinlock is released; the remove lock keeps the entry valid
    // meanwhile.
    if (pstFound != nullptr) {
        char acShow[LPM_PHYPATH_PORT_NAME_LEN + 1];
        DisplayName(acShow, sizeof(acShow), pstFound->szInitiatorWWN, pstFound->ucPortType);
        LPM_HBA_LOG(KLS_LOG_INFO, "find a existed HBA {%u} for wwn {%s} succeed.", pstFound->uiHbaId, acShow);
    }
    return pstFound;
}

// Ends the hold of a successful lookup, with the same pstRef that was passed there. The entry must
// not be used afterwards, as a waiting detach may free it.
void LPM_HbaDeference(LPM_HBA_ENABLE_T *pstEntry, MPI_REF_T *pstRef)
{
    if (pstEntry == nullptr) {
        return;
    }
    MPI_DiyRemoveLockRelease(&pstEntry->stRemoveLock);
    if (pstRef != nullptr) {
        MPI_Ref_PutItem(pstRef->uiSno);
    }
}

// Waits for holders like every other topology object before the entry is destroyed.
MPI_RESULT_E LPM_PMHBADetach(LPM_HBA_ENABLE_T *pstEntry)
{
    if (pstEntry == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    if (MPI_DiyRemoveLockRemove(&pstEntry->stRemoveLock) != MPI_RET_OK) {
        LPM_HBA_LOG(KLS_LOG_WARN, "Acquire RemoveLock failed.");
        return MPI_RET_WRONG_STATE;
    }
    DestroyEntry(pstEntry);
    return MPI_RET_OK;
}

MPI_SPINLOCK_T *LPM_PMHBADelete()
{
    for (;;) {
        LPM_WriteLockForHbaEnableListLock();
        if (USI_ListIsEmpty(&g_lpmHbaEnableList.stHead)) {
            break;
        }
        USI_LIST_T *pstFirst = g_lpmHbaEnableList.stHead.pstNext;
        // Unlinking under the lock stops new lookups from finding the entry. The lock is then
        // dropped, so waiting for holders does not happen inside a spinlock.
        USI_ListDelInit(pstFirst);
        LPM_UnLockForHbaEnableListLock();
        (void)LPM_PMHBADetach(USI_LIST_ENTRY(pstFirst, LPM_HBA_ENABLE_T, stList));
    }
    // The loop breaks out with the lock still held, and this releases it.
    LPM_UnLockForHbaEnableListLock();
    MPI_SpinLockDestroy(&g_lpmHbaEnableList.stLock);
    return &g_lpmHbaEnableList.stLock;
}

// Returns 0 even when no entry has the id.
int32_t LPM_INTF_SetHbaStateById(uint8_t ucState, uint32_t uiHbaId)
{
    LPM_WriteLockForHbaEnableListLock();
    for (USI_LIST_T *e = g_lpmHbaEnableList.stHead.pstNext; e != &g_lpmHbaEnableList.stHead; e = e->pstNext) {
        auto *pstEntry = USI_LIST_ENTRY(e, LPM_HBA_ENABLE_T, stList);
        if (pstEntry->uiHbaId == uiHbaId) {
            pstEntry->bIsHbaEnable = ucState;
            break;
        }
    }
    LPM_UnLockForHbaEnableListLock();
    return 0;
}

// Entries are appended at the tail, so this yields the earliest created disabled one. When none is
// disabled, *puiHbaId stays untouched; a null pointer asks only for yes or no.
bool LPM_FirstDisabledHbaId(uint32_t *puiHbaId)
{
    bool bFound = false;
    LPM_WriteLockForHbaEnableListLock();
    for (USI_LIST_T *e = g_lpmHbaEnableList.stHead.pstNext; e != &g_lpmHbaEnableList.stHead; e = e->pstNext) {
        auto *pstEntry = USI_LIST_ENTRY(e, LPM_HBA_ENABLE_T, stList);
        if (pstEntry->bIsHbaEnable == 0) {
            if (puiHbaId != nullptr) {
                *puiHbaId = pstEntry->uiHbaId;
            }
            bFound = true;
            break;
        }
    }
    LPM_UnLockForHbaEnableListLock();
    return bFound;
}

// Zero uiMax with a null puiIds is accepted and succeeds only if nothing matches.
MPI_RESULT_E LPM_INTF_GetHbaPhyPathIds(const char *pcName, uint32_t uiMax, uint32_t *puiIds, uint32_t *puiCount)
{
    if (pcName == nullptr || puiCount == nullptr || (uiMax > 0 && puiIds == nullptr)) {
        return MPI_RET_FAIL;
    }
    uint32_t uiCount = 0;
    LPM_ReadLockForArraysListRwLock();
    USI_LIST_T *pstArrays = LPM_GetArraysList();
    for (USI_LIST_T *a = pstArrays->pstNext; a != pstArrays; a = a->pstNext) {
        auto *pstArray = USI_LIST_ENTRY(a, LPM_ARRAY_T, stList);
        for (USI_LIST_T *p = pstArray->stPhyPathList.pstNext; p != &pstArray->stPhyPathList; p = p->pstNext) {
            auto *pstPhyPath = USI_LIST_ENTRY(p, LPM_PHYPATH_T, stList);
            if (!SameName(pstPhyPath->szInitiatorWWN, pcName)) {
                continue;
            }
            if (pstPhyPath->uiSharedCardFlag == 1) {
                LPM_HBA_LOG(KLS_LOG_INFO, "the phypath{%u} is linked to shared card and not process.",
                            pstPhyPath->uiPhyPathId);
                continue;
            }
            // With uiMax 2 and three matches, two ids are written and the third ends the call with
            // failure, leaving *puiCount unset.
            if (uiCount >= uiMax) {
                LPM_UnLockForArraysListRwLock();
                return MPI_RET_FAIL;
            }
            puiIds[uiCount++] = pstPhyPath->uiPhyPathId;
        }
    }
    LPM_UnLockForArraysListRwLock();
    *puiCount = uiCount;
    return MPI_RET_OK;
}

// Judged per array: a single array without another usable initiator is enough for 1, even if the
// remaining arrays have one. An array with no physical paths counts as such, while an empty array
// list gives 0.
uint8_t LPM_IsLastEnableHba(const char *pcName)
{
    uint8_t ucLast = 0;
    LPM_ReadLockForArraysListRwLock();
    USI_LIST_T *pstArrays = LPM_GetArraysList();
    for (USI_LIST_T *a = pstArrays->pstNext; a != pstArrays && ucLast == 0; a = a->pstNext) {
        auto *pstArray = USI_LIST_ENTRY(a, LPM_ARRAY_T, stList);
        bool bOther = false;
        for (USI_LIST_T *p = pstArray->stPhyPathList.pstNext; p != &pstArray->stPhyPathList; p = p->pstNext) {
            auto *pstPhyPath = USI_LIST_ENTRY(p, LPM_PHYPATH_T, stList);
            if (!SameName(pstPhyPath->szInitiatorWWN, pcName) && pstPhyPath->uiSharedCardFlag != 1 &&
                pstPhyPath->bIsPhyPathEnable == 1) {
                bOther = true;
                break;
            }
        }
        if (!bOther) {
            ucLast = 1;
        }
    }
    LPM_UnLockForArraysListRwLock();
    return ucLast;
}

// Checks one side of the disk's paths: those through pcName when ucOnThisHba is 1, those through
// other initiators when it is 0. A result of 1 means an available path was found, or that this
// HBA's side had no path to judge.
uint8_t LPM_INTF_CurrentHBACanBeDisabled(LPM_DISK_T *pstDisk, const char *pcName, uint8_t ucOnThisHba)
{
    bool bCandidate = false;
    bool bAvailable = false;
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    for (USI_LIST_T *t = pstDisk->stTpgList.pstNext; t != &pstDisk->stTpgList && !bAvailable; t = t->pstNext) {
        auto *pstTpg = USI_LIST_ENTRY(t, LPM_TPG_T, stList);
        MPI_SpinLockEnter(&pstTpg->stTpgLock);
        for (USI_LIST_T *p = pstTpg->stPathList.pstNext; p != &pstTpg->stPathList; p = p->pstNext) {
            auto *pstPath = USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList);
            const bool bOnThis = std::strncmp(pstPath->szInitiatorWWN, pcName, LPM_PHYPATH_PORT_NAME_LEN) == 0;
            // Skips paths of the side not asked for, and shared-card paths on either side.
            if (bOnThis != (ucOnThisHba == 1) || pstPath->uiSharedCardFlag == 1) {
                continue;
            }
            bCandidate = true;
            if (LPM_INTF_PathIsAvailable(pstPath) == 1) {
                bAvailable = true;
                // Leaves only the inner loop, so the TPG lock is still released below; bAvailable
                // then stops the outer loop.
                break;
            }
        }
        MPI_SpinLockLeave(&pstTpg->stTpgLock);
    }
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    if (bAvailable) {
        return 1;
    }
    // Candidates that are all unavailable give 0, and so does an other side without candidates,
    // since it offers no replacement path.
    if (bCandidate || ucOnThisHba == 0) {
        return 0;
    }
    LPM_HBA_LOG(KLS_LOG_INFO, "hba{%.241s} can not be disable, because all the path is linked to shared card.",
                pcName);
    return 1;
}

// If this HBA's paths are all unavailable, disabling it loses nothing and the other side is not
// examined. Otherwise another initiator must have an available path: results 1 then 1 allow it, 1
// then 0 forbid it.
uint8_t LPM_INTF_HbaCanBeDisabledOfDisk(LPM_DISK_T *pstDisk, const char *pcName)
{
    if (LPM_INTF_CurrentHBACanBeDisabled(pstDisk, pcName, 1) == 0) {
        return 1;
    }
    return LPM_INTF_CurrentHBACanBeDisabled(pstDisk, pcName, 0) == 1 ? 1 : 0;
}

// A null name gives 0. The arrays lock is released before the disks list lock is taken; below
// that, each disk's lock and then its TPG locks nest inside. One refusing disk decides the result,
// and with no disks the answer is 1.
uint8_t LPM_INTF_HbaCanBeDisabled(const char *pcName)
{
    if (pcName == nullptr) {
        return 0;
    }
    if (LPM_IsLastEnableHba(pcName) == 1) {
        LPM_HBA_LOG(KLS_LOG_INFO, "hba{%.241s} can not be disable, because there is no other enabled hba.", pcName);
        return 0;
    }
    uint8_t ucCan = 1;
    LPM_ReadLockForDisksListRwLock();
    USI_LIST_T *pstDisks = LPM_GetDisksList();
    for (USI_LIST_T *d = pstDisks->pstNext; d != pstDisks; d = d->pstNext) {
        if (LPM_INTF_HbaCanBeDisabledOfDisk(USI_LIST_ENTRY(d, LPM_DISK_T, stList), pcName) == 0) {
            ucCan = 0;
            break;
        }
    }
    LPM_UnLockForDisksListRwLock();
    return ucCan;
}
