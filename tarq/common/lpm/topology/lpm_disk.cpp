// Disks: the disks list, its lock and count, the table of disks by id, the snapshot pool, the
// lookups and filters, and the start rows of the disk layer.
//
// A lookup hands a disk out only when its remove lock admitted the caller; a disk whose removal
// has begun is passed over (the caller would otherwise leave a lock it never entered).
#include <cstring>

#include "kls_print.h"
#include "lpm_disk.h"
#include "vx_escape.h"

// Keeps each disk reachable in three ways: the disks list for walks, a table indexed by disk id,
// and hash buckets keyed by UUID. One spinlock guards all three, and the locks nest in a fixed
// order: the disks-list lock, then the disk's own flag lock, then a TPG's lock. Lookups enter the
// disk's remove lock inside that nesting and the caller later leaves it through
// LPM_INTF_DiskDeference. Work on many disks takes a preallocated buffer from the snapshot pool,
// fills it under the lock and runs callbacks after leaving it. LPM_INTF_DiskInit must come first,
// and the hold-on stop must finish before LPM_INTF_DiskFini.
#define LPM_DISK_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 50, (level), fmt __VA_OPT__(, ) __VA_ARGS__)
// Failed lookups: requests look up the ids and names their callers give, as often as those like.
#define LPM_DISK_LOOKUP_LOG(level, fmt, ...) \
    KLS_LOG_RATELIMITED(KLS_MOD_LPM, 50, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

// Linked to itself from the start, so a walk finds an empty list even before LPM_INTF_DiskInit has
// run.
USI_LIST_T g_stLPMDisksList = {&g_stLPMDisksList, &g_stLPMDisksList};
MPI_SPINLOCK_T g_stLPMDisksListRwLock;
uint32_t g_uiLPMDisksCount = 0;
// Indexed by disk id. A null slot means the id is free, which is how LPM_INTF_DiskGetFreeId finds
// one.
LPM_DISK_T *g_apstLPMDisksGroup[LPM_MAX_DISK_NUM];
LPM_DISK_MEM_POOL_T g_lpmDiskMem;

// The order must follow the state values, since the index is the state minus QRV_DISK_STATE_MIN.
// If the range grows without a new name here, the added slot is a null pointer.
const char *const g_lpmDiskList[QRV_DISK_STATE_MAX - QRV_DISK_STATE_MIN] = {
    "QRV_DISK_STATE_MIN", "QRV_DISK_ALLOC",    "QRV_DISK_INIT",
    "QRV_DISK_ACTIVE",    "QRV_DISK_DISABLE",  "QRV_DISK_REMOVING",
    "QRV_DISK_REMOVING_CANCEL", "QRV_DISK_REMOVED", "QRV_DISK_TIMEDOUT",
    "QRV_DISK_FAILED",
};

namespace {

#define LPM_FOR_EACH(pos, head) \
    for (USI_LIST_T *pos = (head)->pstNext; pos != nullptr && pos != (head); pos = pos->pstNext)

// Set once the list lock exists, so that the hold-on row's stop can tell a started layer.
bool g_bLPMDiskLayerStarted = false;

// Allocation and release both use this size. It holds LPM_DISK_MEM_BUF_DISKS pointers, which is
// also the limit for one snapshot.
constexpr uint32_t LPM_DISK_MEM_BUF_BYTES = LPM_DISK_MEM_BUF_DISKS * sizeof(LPM_DISK_T *);

uint32_t DiskState(LPM_DISK_T *pstDisk)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stDiskState));
}

// Called with the disks-list lock and the disk's flag lock held. On refusal neither the remove
// lock nor a reference has been taken, so the caller simply moves on to the next disk.
bool EnterDisk(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef)
{
    if (MPI_DiyRemoveLockAcquire(&pstDisk->stRemoveLock) == 0) {
        LPM_DISK_LOG(KLS_LOG_WARN, "Acquire RemoveLock failed.");
        return false;
    }
    if (pstRef != nullptr) {
        MPI_Ref_GetItem(pstRef);
    }
    return true;
}

// The vlun id is the first field of the vlun record.
uint32_t VlunIdOf(const VLM_VLUN_T *pstVLun)
{
    uint32_t uiId = 0;
    std::memcpy(&uiId, pstVLun, sizeof(uiId));
    return uiId;
}

}  // namespace

// Compares at most LPM_DEVICE_NAME_LEN characters and stops at a shared NUL, so bytes after the
// terminator do not matter. Two texts that fill the whole length without a NUL are equal if all
// those characters agree.
bool LPM_TextEqual33(const char *pcA, const char *pcB)
{
    for (uint32_t i = 0; i < LPM_DEVICE_NAME_LEN; ++i) {
        if (pcA[i] != pcB[i]) {
            return false;
        }
        if (pcA[i] == '\0') {
            return true;
        }
    }
    return true;
}

const char *LPM_GetDiskStateName(uint32_t uiState)
{
    // The lower bound itself is rejected too, so the first name in the table is never returned.
    // QRV_DISK_STATE_MIN + 3 gives "QRV_DISK_ACTIVE".
    if (uiState <= QRV_DISK_STATE_MIN || uiState >= QRV_DISK_STATE_MAX) {
        return "unknown disk status";
    }
    return g_lpmDiskList[uiState - QRV_DISK_STATE_MIN];
}

// Counterpart of the lookups: pass the same pstRef that the lookup was given, or null if it had
// none, so that the counted reference is put back exactly once.
void LPM_INTF_DiskDeference(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef)
{
    if (pstDisk == nullptr) {
        return;
    }
    MPI_DiyRemoveLockRelease(&pstDisk->stRemoveLock);
    if (pstRef != nullptr) {
        MPI_Ref_PutItem(pstRef->uiSno);
    }
}

// ---- list, table, counters --------------------------------------------------------------------------------

USI_LIST_T *LPM_GetDisksList()
{
    return &g_stLPMDisksList;
}

void LPM_WriteLockForDisksListRwLock()
{
    MPI_SpinLockEnter(&g_stLPMDisksListRwLock);
}

// Enters the same spinlock as the write form, so readers also exclude each other.
// LPM_DiskUuidBucket depends on this, because it may set up a bucket during a lookup.
void LPM_ReadLockForDisksListRwLock()
{
    MPI_SpinLockEnter(&g_stLPMDisksListRwLock);
}

void LPM_UnLockForDisksListRwLock()
{
    MPI_SpinLockLeave(&g_stLPMDisksListRwLock);
}

// Reads the count without the lock; LPM_INTF_DisksGetAllCount is the locked form.
uint32_t INTF_LPM_GetDisksCount()
{
    return g_uiLPMDisksCount;
}

// A plain increment, so the caller must hold the disks-list lock or two updates could merge into
// one. The same goes for the decrement.
void LPM_IncreaseDisksCount()
{
    ++g_uiLPMDisksCount;
}

void LPM_DecreaseDisksCount()
{
    --g_uiLPMDisksCount;
}

LPM_DISK_T *LPM_GetDiskFromDisksGroupById(uint32_t uiDiskId)
{
    return uiDiskId < LPM_MAX_DISK_NUM ? g_apstLPMDisksGroup[uiDiskId] : nullptr;
}

// Passing null frees the id for reuse. An id outside the table is ignored without notice, and the
// lock is left to the caller.
void LPM_SetDiskToDisksGroupById(uint32_t uiDiskId, LPM_DISK_T *pstDisk)
{
    if (uiDiskId < LPM_MAX_DISK_NUM) {
        g_apstLPMDisksGroup[uiDiskId] = pstDisk;
    }
}

uint32_t LPM_INTF_DisksGetAllCount()
{
    LPM_ReadLockForDisksListRwLock();
    const uint32_t uiCount = g_uiLPMDisksCount;
    LPM_UnLockForDisksListRwLock();
    return uiCount;
}

// Prefers the wanted id and otherwise takes the lowest free one: if 7 is wanted but taken and
// slots 0 and 1 are in use, the answer is 2. A full table gives LPM_INVALID_DISK_ID. The slot is
// not reserved; it stays free until LPM_SetDiskToDisksGroupById fills it.
uint32_t LPM_INTF_DiskGetFreeId(uint32_t uiPreferred)
{
    uint32_t uiId = LPM_INVALID_DISK_ID;
    LPM_ReadLockForDisksListRwLock();
    if (uiPreferred < LPM_MAX_DISK_NUM && g_apstLPMDisksGroup[uiPreferred] == nullptr) {
        uiId = uiPreferred;
    } else {
        for (uint32_t i = 0; i < LPM_MAX_DISK_NUM; ++i) {
            if (g_apstLPMDisksGroup[i] == nullptr) {
                uiId = i;
                break;
            }
        }
    }
    LPM_UnLockForDisksListRwLock();
    LPM_DISK_LOG(KLS_LOG_DEBUG, "get a free disk id {%u}.", uiId);
    return uiId;
}

// ---- snapshot pool ---------------------------------------------------------------------------------------

LPM_DISK_MEM_T *LPM_INTF_DiskMemGet()
{
    LPM_DISK_MEM_T *pstFound = nullptr;
    MPI_SpinLockEnter(&g_lpmDiskMem.stLock);
    for (LPM_DISK_MEM_T &stEntry : g_lpmDiskMem.astEntry) {
        if (stEntry.uiState == QRV_MEM_FREE) {
            stEntry.uiState = QRV_MEM_TAKEN;
            pstFound = &stEntry;
            break;
        }
    }
    MPI_SpinLockLeave(&g_lpmDiskMem.stLock);
    return pstFound;
}

void LPM_INTF_DiskMemPut(LPM_DISK_MEM_T *pstEntry)
{
    if (pstEntry == nullptr) {
        return;
    }
    MPI_SpinLockEnter(&g_lpmDiskMem.stLock);
    // Only the state changes; the buffer stays allocated for the next taker, with whatever
    // pointers are still in it.
    pstEntry->uiState = QRV_MEM_FREE;
    MPI_SpinLockLeave(&g_lpmDiskMem.stLock);
}

MPI_RESULT_E LPM_DiskMemGet(LPM_DISK_MEM_T **ppstEntry)
{
    LPM_DISK_MEM_T *pstEntry = LPM_INTF_DiskMemGet();
    if (pstEntry == nullptr) {
        LPM_DISK_LOG(KLS_LOG_ERROR, "%s.", "Look memory for all disks fail");
        return MPI_RET_FAIL;
    }
    // An entry without a buffer must go back to the pool before failing, or it would stay taken
    // for good. The caller's pointer is written only on success.
    if (pstEntry->ppstBuffer == nullptr) {
        LPM_DISK_LOG(KLS_LOG_ERROR, "%s.", "Allocate memory for lookuping all disks fail");
        LPM_INTF_DiskMemPut(pstEntry);
        return MPI_RET_FAIL;
    }
    *ppstEntry = pstEntry;
    return MPI_RET_OK;
}

// Same steps as LPM_DiskMemGet, but it returns the buffer itself and clears the caller's entry
// pointer on failure. The entry is still needed afterwards, to give the buffer back with
// LPM_INTF_DiskMemPut.
LPM_DISK_T **LPM_GetDiskSets(LPM_DISK_MEM_T **ppstEntry)
{
    LPM_DISK_MEM_T *pstEntry = LPM_INTF_DiskMemGet();
    if (pstEntry == nullptr) {
        LPM_DISK_LOG(KLS_LOG_ERROR, "%s.", "look memory for all disks fail");
        *ppstEntry = nullptr;
        return nullptr;
    }
    if (pstEntry->ppstBuffer == nullptr) {
        LPM_DISK_LOG(KLS_LOG_ERROR, "%s.", "Allocate memory for lookuping all disks fail");
        LPM_INTF_DiskMemPut(pstEntry);
        *ppstEntry = nullptr;
        return nullptr;
    }
    *ppstEntry = pstEntry;
    return pstEntry->ppstBuffer;
}

// ---- lookups ---------------------------------------------------------------------------------------------

LPM_DISK_T *LPM_INTF_DiskLookupBySn(const char *pcSn, MPI_REF_T *pstRef)
{
    if (pcSn == nullptr) {
        return nullptr;
    }
    LPM_DISK_T *pstFound = nullptr;
    LPM_ReadLockForDisksListRwLock();
    LPM_FOR_EACH(pos, &g_stLPMDisksList) {
        auto *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        MPI_FlagReadLock(&pstDisk->stDiskRwLock);
        // Entry is tried only on a matching serial. A match that refuses entry does not end the
        // walk, so another disk with the same serial can still be found.
        const bool bMatch = LPM_TextEqual33(pstDisk->aucSn, pcSn) && EnterDisk(pstDisk, pstRef);
        MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
        if (bMatch) {
            pstFound = pstDisk;
            break;
        }
    }
    LPM_UnLockForDisksListRwLock();
    if (pstFound == nullptr) {
        LPM_DISK_LOG(KLS_LOG_DEBUG, "disk lookup sn {%s} fail.", VX_ESCL(pcSn, 32));
    }
    return pstFound;
}

// Decides whether a path and a disk with equal UUIDs also agree on the array. A path with the
// capability bit set matches without a comparison, and so does a path without an array serial when
// the disk's uiSpecialLun is 0. Otherwise all LPM_ARRAY_SN_LEN bytes must be equal.
uint8_t LPM_CompareDiskArraySN(const LPM_PATH_T *pstPath, const LPM_DISK_T *pstDisk)
{
    constexpr uint32_t LPM_QGW_DEVICE_BIT = 0x2000000;
    if ((pstPath->capability[1] & LPM_QGW_DEVICE_BIT) != 0) {
        return 1;
    }
    if (pstPath->aucArraySn[0] == '\0' && pstDisk->uiSpecialLun == 0) {
        return 1;
    }
    return std::memcmp(pstPath->aucArraySn, pstDisk->aucArraySn, LPM_ARRAY_SN_LEN) == 0 ? 1 : 0;
}

namespace {

constexpr uint32_t LPM_DISK_UUID_BUCKETS = 4096;
USI_LIST_T g_astLPMDiskUuidHash[LPM_DISK_UUID_BUCKETS];

// The bucket of a UUID (FNV-1a over its bytes); an unused bucket is made empty first. Caller
// holds the disks-list lock.
USI_LIST_T *LPM_DiskUuidBucket(const uint8_t *pucUuid)
{
    uint32_t uiHash = 2166136261u;
    for (uint32_t i = 0; i < LPM_UUID_LEN; ++i) {
        uiHash = (uiHash ^ pucUuid[i]) * 16777619u;
    }
    // The remainder picks one of 4096 buckets, so a hash of 0x12345678 lands in bucket 0x678,
    // which is 1656. Different UUIDs can share a bucket, which is why the lookup compares the full
    // UUID again.
    USI_LIST_T *pstBucket = &g_astLPMDiskUuidHash[uiHash % LPM_DISK_UUID_BUCKETS];
    if (pstBucket->pstNext == nullptr) {
        USI_ListInit(pstBucket);
    }
    return pstBucket;
}

}  // namespace

// The UUID must be final before this call, since the bucket is computed from it once; a later
// change would leave the disk in the wrong bucket. The caller holds the disks-list lock.
void LPM_DiskUuidIndexAdd(LPM_DISK_T *pstDisk)
{
    USI_ListAddTail(&pstDisk->stUuidList, LPM_DiskUuidBucket(pstDisk->UUID));
}

void LPM_DiskUuidIndexDelete(LPM_DISK_T *pstDisk)
{
    // A null link means the disk was never put into a bucket, so there is nothing to unlink.
    if (pstDisk->stUuidList.pstNext != nullptr) {
        USI_ListDelInit(&pstDisk->stUuidList);
    }
}

MPI_RESULT_E LPM_INTF_DiskLookupByPath(LPM_PATH_T *pstPath, MPI_REF_T *pstRef, LPM_DISK_T **ppstDisk)
{
    LPM_DISK_T *pstFound = nullptr;
    LPM_ReadLockForDisksListRwLock();
    // A disk's UUID is written before the disk is listed and never again, so every disk of the
    // path's UUID is in its bucket.
    USI_LIST_T *pstBucket = LPM_DiskUuidBucket(pstPath->ucUUID);
    LPM_FOR_EACH(pos, pstBucket) {
        auto *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stUuidList);
        if (std::memcmp(pstDisk->UUID, pstPath->ucUUID, LPM_UUID_LEN) != 0) {
            continue;
        }
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
        const bool bMatch = LPM_CompareDiskArraySN(pstPath, pstDisk) == 1 && EnterDisk(pstDisk, pstRef);
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        if (bMatch) {
            pstFound = pstDisk;
            break;
        }
    }
    LPM_UnLockForDisksListRwLock();
    if (ppstDisk != nullptr) {
        *ppstDisk = pstFound;
    }
    // The result is MPI_RET_OK whether or not a disk was found; callers must look at the returned
    // pointer.
    return MPI_RET_OK;
}

// Leaves the disks-list lock to the caller, who must hold it across the call so that the disk
// cannot be freed between the table read and the entry.
LPM_DISK_T *LPM_DiskLookupByIdWithNoLock(uint32_t uiDiskId, MPI_REF_T *pstRef)
{
    LPM_DISK_T *pstDisk = LPM_GetDiskFromDisksGroupById(uiDiskId);
    if (pstDisk == nullptr) {
        LPM_DISK_LOOKUP_LOG(KLS_LOG_ERROR, "Lookup Disk ID {%u} failed.", uiDiskId);
        return nullptr;
    }
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    const bool bEntered = MPI_DiyRemoveLockAcquire(&pstDisk->stRemoveLock) != 0;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    if (!bEntered) {
        return nullptr;
    }
    if (pstRef != nullptr) {
        MPI_Ref_GetItem(pstRef);
    }
    return pstDisk;
}

LPM_DISK_T *LPM_INTF_DiskLookupById(uint32_t uiDiskId, MPI_REF_T *pstRef)
{
    // The slot is read directly further down, so this check is what keeps the index inside the
    // table.
    if (uiDiskId >= LPM_MAX_DISK_NUM) {
        LPM_DISK_LOOKUP_LOG(KLS_LOG_ERROR, "Lookup Disk ID {%u} failed.", uiDiskId);
        return nullptr;
    }
    // The slot is read and the remove lock entered under the list lock: a disk leaves the table
    // under this lock before it is freed, so the pointer read here is never stale.
    LPM_ReadLockForDisksListRwLock();
    LPM_DISK_T *pstDisk = g_apstLPMDisksGroup[uiDiskId];
    bool bEntered = false;
    if (pstDisk != nullptr) {
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
        bEntered = MPI_DiyRemoveLockAcquire(&pstDisk->stRemoveLock) != 0;
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    }
    LPM_UnLockForDisksListRwLock();
    if (pstDisk == nullptr) {
        LPM_DISK_LOOKUP_LOG(KLS_LOG_ERROR, "Lookup Disk ID {%u} failed.", uiDiskId);
        return nullptr;
    }
    // Reported at debug level, unlike an empty slot: the disk exists, but its removal has begun.
    if (!bEntered) {
        LPM_DISK_LOOKUP_LOG(KLS_LOG_DEBUG, "lookup disk id {%u} fail.", uiDiskId);
        return nullptr;
    }
    if (pstRef != nullptr) {
        MPI_Ref_GetItem(pstRef);
    }
    return pstDisk;
}

void LPM_INTF_DisksLookupAll(LPM_DISK_T **ppstDisks, uint32_t uiMax, uint32_t *puiCount, MPI_REF_T *pstRef)
{
    uint32_t uiCount = 0;
    LPM_ReadLockForDisksListRwLock();
    LPM_FOR_EACH(pos, &g_stLPMDisksList) {
        if (uiCount >= uiMax) {
            break;
        }
        auto *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
        // The state check also skips a disk already marked as removing whose remove lock might
        // still admit callers.
        if (DiskState(pstDisk) != QRV_DISK_REMOVING && EnterDisk(pstDisk, pstRef)) {
            ppstDisks[uiCount++] = pstDisk;
        }
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    }
    LPM_UnLockForDisksListRwLock();
    *puiCount = uiCount;
}

// Several disks can belong to one vlun, so the walk goes on after a match until uiMax disks are
// taken.
void LPM_INTF_AllDisksLookupByVlunId(uint32_t uiVlunId, LPM_DISK_T **ppstDisks, uint32_t uiMax,
                                     uint32_t *puiCount, MPI_REF_T *pstRef)
{
    uint32_t uiCount = 0;
    LPM_ReadLockForDisksListRwLock();
    LPM_FOR_EACH(pos, &g_stLPMDisksList) {
        if (uiCount >= uiMax) {
            break;
        }
        auto *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
        // The vlun pointer is tested and followed within one hold of the disk's flag lock. A disk
        // without a vlun is skipped.
        if (pstDisk->pstVLun == nullptr) {
            LPM_DISK_LOG(KLS_LOG_WARN, "disk {%u} has no vlun, its pointer is NULL.", pstDisk->uiDiskId);
        } else if (VlunIdOf(pstDisk->pstVLun) == uiVlunId && EnterDisk(pstDisk, pstRef)) {
            ppstDisks[uiCount++] = pstDisk;
        }
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    }
    LPM_UnLockForDisksListRwLock();
    if (uiCount == 0) {
        LPM_DISK_LOG(KLS_LOG_INFO, "lookup disk belong to vlun id {%u} fail.", uiVlunId);
    }
    *puiCount = uiCount;
}

namespace {

LPM_DISK_T *LookupByVlunId(uint32_t uiVlunId, MPI_REF_T *pstRef, bool bRef)
{
    LPM_DISK_T *pstFound = nullptr;
    LPM_ReadLockForDisksListRwLock();
    LPM_FOR_EACH(pos, &g_stLPMDisksList) {
        auto *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
        bool bMatch = false;
        if (pstDisk->pstVLun == nullptr) {
            LPM_DISK_LOG(KLS_LOG_DEBUG, "disk {%u} has no vlun, its pointer is NULL.", pstDisk->uiDiskId);
        } else if (VlunIdOf(pstDisk->pstVLun) == uiVlunId) {
            // With bRef false only the reference is left out; the remove lock is entered all the
            // same.
            bMatch = EnterDisk(pstDisk, bRef ? pstRef : nullptr);
        }
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        if (bMatch) {
            pstFound = pstDisk;
            break;
        }
    }
    LPM_UnLockForDisksListRwLock();
    if (pstFound == nullptr) {
        LPM_DISK_LOG(KLS_LOG_INFO, "lookup disk belong to vlun id {%u} fail.", uiVlunId);
    }
    return pstFound;
}

}  // namespace

LPM_DISK_T *LPM_INTF_DiskLookupByVlunId(uint32_t uiVlunId, MPI_REF_T *pstRef)
{
    return LookupByVlunId(uiVlunId, pstRef, true);
}

// The caller still has to leave the disk's remove lock, by calling LPM_INTF_DiskDeference with a
// null reference.
LPM_DISK_T *LPM_INTF_DiskLookupByVlunIdNoRef(uint32_t uiVlunId)
{
    return LookupByVlunId(uiVlunId, nullptr, false);
}

// One enabled path in the init, active or active-checking state is enough. Each TPG's path list is
// walked under that TPG's lock, while the disk's TPG list is covered by what the caller holds,
// such as the flag lock in LPM_INTF_DiskLookupByDeviceName.
uint8_t LPM_INTF_DiskLookupWithAvaliablePath(LPM_DISK_T *pstDisk)
{
    LPM_FOR_EACH(pos, &pstDisk->stTpgList) {
        auto *pstTpg = USI_LIST_ENTRY(pos, LPM_TPG_T, stList);
        bool bFound = false;
        MPI_SpinLockEnter(&pstTpg->stTpgLock);
        LPM_FOR_EACH(p, &pstTpg->stPathList) {
            auto *pstPath = USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList);
            const auto uiState = static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathState));
            if (pstPath->bIsPathEnable == 1 &&
                (uiState == QRV_PATH_INIT || uiState == QRV_PATH_ACTIVE || uiState == QRV_PATH_ACTIVE_CHECKING)) {
                bFound = true;
                break;
            }
        }
        MPI_SpinLockLeave(&pstTpg->stTpgLock);
        // Tested only after the TPG lock was left, so that returning here cannot leave it held.
        if (bFound) {
            return 1;
        }
    }
    return 0;
}

LPM_DISK_T *LPM_INTF_DiskLookupByDeviceName(const char *pcName, uint8_t *pucFound, MPI_REF_T *pstRef,
                                            uint8_t ucAnyPath)
{
    if (pcName == nullptr) {
        return nullptr;
    }
    LPM_DISK_T *pstFound = nullptr;
    LPM_ReadLockForDisksListRwLock();
    LPM_FOR_EACH(pos, &g_stLPMDisksList) {
        auto *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
        bool bTaken = false;
        if (LPM_TextEqual33(pstDisk->szDeviceName, pcName)) {
            // Set on a name match even if the disk is not handed out afterwards, which lets the
            // caller tell an unknown name from a disk that cannot be used. It is never cleared
            // here, so the caller sets it to 0 first.
            if (pucFound != nullptr) {
                *pucFound = 1;
            }
            // A nonzero ucAnyPath skips the path check, so a disk whose paths are all down can
            // still be returned.
            if (ucAnyPath == 0 && LPM_INTF_DiskLookupWithAvaliablePath(pstDisk) == 0) {
                LPM_DISK_LOOKUP_LOG(KLS_LOG_ERROR, "found disk deviceName {%s} , but with no avaliable path.",
                                    VX_ESCL(pcName, 33));
            } else {
                bTaken = EnterDisk(pstDisk, pstRef);
            }
        }
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        if (bTaken) {
            pstFound = pstDisk;
            break;
        }
    }
    LPM_UnLockForDisksListRwLock();
    if (pstFound == nullptr) {
        LPM_DISK_LOOKUP_LOG(KLS_LOG_ERROR, "lookup disk deviceName {%s} fail.", VX_ESCL(pcName, 33));
    }
    return pstFound;
}

// The filter works in reverse: pfnSkip returns 0 to keep a disk, and a null filter keeps all of
// them. It runs with the disks-list lock and the disk's flag lock held, so it must take neither. A
// null pArg gives 0 disks even without a filter.
uint32_t INTF_LPM_LookupDisksByCondition(LPM_DISK_T **ppstDisks, uint32_t uiMax, void *pArg,
                                         MPI_REF_T *pstRef, LPM_DISK_SKIP_T pfnSkip)
{
    if (ppstDisks == nullptr || pArg == nullptr || pstRef == nullptr) {
        return 0;
    }
    uint32_t uiCount = 0;
    LPM_ReadLockForDisksListRwLock();
    LPM_FOR_EACH(pos, &g_stLPMDisksList) {
        if (uiCount >= uiMax) {
            break;
        }
        auto *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
        if ((pfnSkip == nullptr || pfnSkip(pstDisk, pArg) == 0) && EnterDisk(pstDisk, pstRef)) {
            ppstDisks[uiCount++] = pstDisk;
        }
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    }
    LPM_UnLockForDisksListRwLock();
    return uiCount;
}

// A skip filter despite its name: 1 passes the disk over and 0 keeps it. Kept are aligned disks of
// the key's array and domain without the command-LUN bit; a uiSpecialLun of 0x12 contains 0x10 and
// is skipped, while 0x02 is kept.
uint8_t INTF_LPM_PickAllDiskByDomainId(LPM_DISK_T *pstDisk, void *pKey)
{
    constexpr uint32_t LPM_SPECIAL_LUN_COMMAND = 0x10;
    if (pstDisk == nullptr || pKey == nullptr) {
        return 1;
    }
    const auto *pstKey = static_cast<const LPM_DISK_DOMAIN_KEY_T *>(pKey);
    return (pstDisk->uiArrayId != pstKey->uiArrayId || pstDisk->usDomainId != pstKey->usDomainId ||
            (pstDisk->uiSpecialLun & LPM_SPECIAL_LUN_COMMAND) != 0 || pstDisk->bAlignment != 1)
               ? 1
               : 0;
}

uint8_t INTF_LPM_PickDiskByArrayId(LPM_DISK_T *pstDisk, void *pArrayId)
{
    if (pstDisk == nullptr || pArrayId == nullptr) {
        return 1;
    }
    const uint32_t uiArrayId = *static_cast<const uint32_t *>(pArrayId);
    // Disks marked as removing are left out here, as in INTF_LPM_PickDiskByDomainId;
    // INTF_LPM_PickAllDiskByDomainId keeps them.
    const bool bKeep = DiskState(pstDisk) != QRV_DISK_REMOVING && pstDisk->uiArrayId == uiArrayId &&
                       pstDisk->bAlignment == 1;
    return bKeep ? 0 : 1;
}

uint8_t INTF_LPM_PickDiskByDomainId(LPM_DISK_T *pstDisk, void *pKey)
{
    if (INTF_LPM_PickAllDiskByDomainId(pstDisk, pKey) == 1) {
        return 1;
    }
    return DiskState(pstDisk) == QRV_DISK_REMOVING ? 1 : 0;
}

// Runs the routine on a snapshot, without the disks-list lock, so the routine may use the lookups.
// A null pstArray selects the disks of all arrays. If the pool has no free entry the routine is
// not called at all, and only the log tells.
void LPM_INTF_DiskExecuteForEachOfArray(LPM_ARRAY_T *pstArray, LPM_DISK_ROUTINE_T pfnRoutine, void *pArg)
{
    const uint32_t uiCount = LPM_INTF_DisksGetAllCount();
    if (uiCount == 0 || pfnRoutine == nullptr) {
        return;
    }
    LPM_DISK_MEM_T *pstEntry = LPM_INTF_DiskMemGet();
    if (pstEntry == nullptr) {
        LPM_DISK_LOG(KLS_LOG_ERROR, "%s.", "look memory for all disks fail");
        return;
    }
    if (pstEntry->ppstBuffer == nullptr) {
        LPM_INTF_DiskMemPut(pstEntry);
        LPM_DISK_LOG(KLS_LOG_ERROR, "%s.", "Allocate disk memory fail");
        return;
    }
    LPM_DISK_T **ppstDisks = pstEntry->ppstBuffer;
    MPI_REF_T stRef{};
    uint32_t uiTaken = 0;
    // The smaller of disk count and buffer capacity, so a disk added after the count was read
    // cannot push the snapshot past the buffer.
    const uint32_t uiMax = uiCount < LPM_DISK_MEM_BUF_DISKS ? uiCount : LPM_DISK_MEM_BUF_DISKS;
    LPM_INTF_DisksLookupAll(ppstDisks, uiMax, &uiTaken, &stRef);
    for (uint32_t i = 0; i < uiTaken; ++i) {
        LPM_DISK_T *pstDisk = ppstDisks[i];
        if (pstArray == nullptr || pstArray->uiArrayId == pstDisk->uiArrayId) {
            pfnRoutine(pstDisk, pArg);
        }
        // Done for each disk of the snapshot, also those of other arrays, because the lookup
        // entered all of them. It comes after the last use of pstDisk, which may go away once its
        // lock is left.
        LPM_INTF_DiskDeference(pstDisk, &stRef);
        ppstDisks[i] = nullptr;
    }
    LPM_INTF_DiskMemPut(pstEntry);
}

// ---- start and stop ---------------------------------------------------------------------------------------

MPI_RESULT_E LPM_INTF_DiskInit()
{
    USI_ListInit(&g_stLPMDisksList);
    for (USI_LIST_T &stBucket : g_astLPMDiskUuidHash) {
        USI_ListInit(&stBucket);
    }
    g_uiLPMDisksCount = 0;
    MPI_RESULT_E eRet = MPI_SpinLockInitialize(&g_stLPMDisksListRwLock);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    eRet = MPI_SpinLockInitialize(&g_lpmDiskMem.stLock);
    if (eRet != MPI_RET_OK) {
        MPI_SpinLockDestroy(&g_stLPMDisksListRwLock);
        return eRet;
    }
    // Marks each disk id as free again.
    std::memset(g_apstLPMDisksGroup, 0, sizeof(g_apstLPMDisksGroup));
    for (uint32_t i = 0; i < LPM_DISK_MEM_POOL_NUM; ++i) {
        void *pBuffer = MPI_ZMemAlloc(LPM_DISK_MEM_BUF_BYTES, kh::GFP_ATOMIC);
        if (pBuffer == nullptr) {
            LPM_DISK_LOG(KLS_LOG_ERROR, "%s.", "Allocate Disk memory fail");
            // Undoes the allocations in reverse: a failure at i = 2 frees entries 1 and 0. The
            // failing entry has no buffer to free, and both locks are destroyed last.
            for (uint32_t j = i; j > 0; --j) {
                MPI_MemFree(g_lpmDiskMem.astEntry[j - 1].ppstBuffer, LPM_DISK_MEM_BUF_BYTES);
                g_lpmDiskMem.astEntry[j - 1].ppstBuffer = nullptr;
            }
            MPI_SpinLockDestroy(&g_lpmDiskMem.stLock);
            MPI_SpinLockDestroy(&g_stLPMDisksListRwLock);
            return MPI_RET_FAIL;
        }
        g_lpmDiskMem.astEntry[i].ppstBuffer = static_cast<LPM_DISK_T **>(pBuffer);
        g_lpmDiskMem.astEntry[i].uiState = QRV_MEM_FREE;
    }
    // Set only when everything above succeeded; after a failed start the hold-on stop therefore
    // never touches the destroyed list lock.
    g_bLPMDiskLayerStarted = true;
    return MPI_RET_OK;
}

void LPM_INTF_DiskFini()
{
    // Cleared before the list lock is destroyed, so that INTF_LPM_DiskHoldOn_Fini, if it runs
    // later, stops at the flag and does not take that lock.
    g_bLPMDiskLayerStarted = false;
    MPI_SpinLockDestroy(&g_stLPMDisksListRwLock);
    for (uint32_t j = LPM_DISK_MEM_POOL_NUM; j > 0; --j) {
        LPM_DISK_MEM_T &stEntry = g_lpmDiskMem.astEntry[j - 1];
        // Entries may lack a buffer after a start that failed or never ran. Clearing the pointer
        // keeps a second pass from freeing it twice.
        if (stEntry.ppstBuffer != nullptr) {
            MPI_MemFree(stEntry.ppstBuffer, LPM_DISK_MEM_BUF_BYTES);
            stEntry.ppstBuffer = nullptr;
        }
        stEntry.uiState = 0;
    }
    MPI_SpinLockDestroy(&g_lpmDiskMem.stLock);
}

MPI_RESULT_E INTF_LPM_DiskHoldOn_Init()
{
    return MPI_RET_OK;
}

// The module goes on only once no disk is left, also one whose I/O is held on.
void INTF_LPM_DiskHoldOn_Fini()
{
    // The flag is tested first because the count takes the list lock, which exists only in a
    // started layer. There is no time limit: the loop sleeps and polls until the count reaches 0.
    while (g_bLPMDiskLayerStarted && LPM_INTF_DisksGetAllCount() != 0) {
        MPI_Sleep(LPM_HOLDON_FINI_WAIT_MS);
    }
}
