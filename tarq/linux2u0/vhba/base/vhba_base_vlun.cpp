// Base vluns and the virtual-disk operations a driver asks for by type: attach, detach, lock and
// unlock for detach, restore and delete of the block device, capacity reset and information
// refresh. All run under one semaphore; a disk is found by its serial number.
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "khost/log.h"
#include "khost/module.h"
#include "ou_base.h"
#include "vhba_base.h"
#include "vhba_base_vlun.h"

namespace {

// Keeps a record for each virtual disk, both in a list and in a map, and changes it as the drivers
// ask. A request enters through INTF_VHBA_BaseHandleByType, which checks it, takes the semaphore
// and calls the handler from a table. A handler that finds its disk holds a reference on it and
// gives that back before returning. Those that destroy the disk or its block device give it back
// early and then wait until no reference is left. The attach count tells how many modules share a
// disk, and the last detach removes it.
BASE_LIST_T g_vhbaBaseVlunListEntry;
// Guards the list and the map together, so that both hold the same disks. The disk count takes
// this lock without the semaphore.
MPI_SPINLOCK_T g_vhbaBaseVlunListLock;
// The listed vluns by serial number (under the list lock): every path of thousands of disks
// finds its disk without a walk of the list.
std::unordered_map<std::string, VHBA_BASE_VLUN_T *> g_vhbaBaseVlunBySn;
// A semaphore rather than a spin lock, because handlers allocate memory and may sleep while they
// wait for references.
MPI_SEMAPHORE_T g_vhbaBaseVlunMutex;

// Pause between two looks at the reference count; a removal may thus take up to one pause longer
// than it needs.
constexpr uint32_t VHBA_REF_WAIT_MS = 1000;

// Steps back from the list link inside a record to the record itself.
VHBA_BASE_VLUN_T *VHBA_VlunOf(BASE_LIST_T *pstNode)
{
    return BASE_LIST_ENTRY(pstNode, VHBA_BASE_VLUN_T, stList);
}

// The record's serial number, terminated within its field.
struct VHBA_SN_T {
    char acSn[VHBA_SERIAL_LEN];
    explicit VHBA_SN_T(const VHBA_BASE_VLUN_PARAM_T *pstParam)
    {
        // The whole field is copied and its last byte then overwritten, so a serial number that
        // fills the field loses its final character. The handlers all read it through this type,
        // so attach and later lookups shorten it alike.
        memcpy(acSn, pstParam->aucSn, VHBA_SERIAL_LEN);
        acSn[VHBA_SERIAL_LEN - 1] = '\0';
    }
};

// The new record has all counts at zero, empty driver slots and state CREATED. It is not in the
// list yet, so nobody else can find it.
VHBA_BASE_VLUN_T *VHBA_BASE_AllocVlun()
{
    void *pMem = MPI_ZMemAlloc(sizeof(VHBA_BASE_VLUN_T), kh::GFP_KERNEL);
    if (pMem == nullptr) {
        return nullptr;
    }
    // The slots are atomic objects and need construction, which zeroed memory alone does not give
    // them; VHBA_BASE_FreeVlun runs the matching destructor.
    auto *pstVlun = new (pMem) VHBA_BASE_VLUN_T();
    BASE_ListInit(&pstVlun->stList);
    (void)MPI_SpinLockInitialize(&pstVlun->stLock);
    (void)MPI_AtomicInitialize(&pstVlun->stRefCount);
    (void)MPI_AtomicInitialize(&pstVlun->stOpenCount);
    (void)MPI_AtomicInitialize(&pstVlun->stAttachCount);
    (void)MPI_AtomicInitialize(&pstVlun->stState);
    MPI_AtomicSet(&pstVlun->stState, VHBA_VLUN_STATE_CREATED);
    return pstVlun;
}

// Does not touch the list or the map. It suits a record that was never listed; a listed one goes
// through VHBA_BASE_UnlinkAndFree.
void VHBA_BASE_FreeVlun(VHBA_BASE_VLUN_T *pstVlun)
{
    MPI_SpinLockDestroy(&pstVlun->stLock);
    pstVlun->~VHBA_BASE_VLUN_T();
    (void)MPI_MemFree(pstVlun, sizeof(VHBA_BASE_VLUN_T));
}

// The base vlun with that serial number, its reference count raised; nullptr when none.
// The key of a serial number: its bytes up to the terminator or the field's end, as strncmp
// compares them.
std::string VHBA_SnKey(const char *pcSn) { return std::string(pcSn, strnlen(pcSn, VHBA_SERIAL_LEN)); }

// On success the caller owns one reference and must return it with VHBA_BASE_PutVlun on every
// path, or a later detach waits without end.
VHBA_BASE_VLUN_T *VHBA_BASE_LookupVlunByCmp(const char *pcSn)
{
    // Built ahead of the lock so that the string is not allocated while the spin lock is held.
    const std::string strKey = VHBA_SnKey(pcSn);
    VHBA_BASE_VLUN_T *pstFound = nullptr;
    MPI_SpinLockEnter(&g_vhbaBaseVlunListLock);
    auto it = g_vhbaBaseVlunBySn.find(strKey);
    if (it != g_vhbaBaseVlunBySn.end()) {
        pstFound = it->second;
        // Raised while the list lock is still held, so the record cannot be unlinked between being
        // found and being counted.
        MPI_AtomicInc(&pstFound->stRefCount);
    }
    MPI_SpinLockLeave(&g_vhbaBaseVlunListLock);
    return pstFound;
}

// Reaching zero frees nothing here; the handler that removes the disk watches the count and does
// the freeing.
void VHBA_BASE_PutVlun(VHBA_BASE_VLUN_T *pstVlun) { MPI_AtomicDec(&pstVlun->stRefCount); }

// The caller must have returned its own reference first, otherwise the count stays at one and the
// loop never ends. New lookups are kept out meanwhile by the semaphore the caller holds.
void VHBA_BASE_WaitRefZero(VHBA_BASE_VLUN_T *pstVlun)
{
    while (MPI_AtomicRead(&pstVlun->stRefCount) != 0) {
        MPI_Sleep(VHBA_REF_WAIT_MS);
    }
}

// The block device must be gone by now, as the record is freed at the end and its queue points to
// it.
void VHBA_BASE_UnlinkAndFree(VHBA_BASE_VLUN_T *pstVlun)
{
    const std::string strKey = VHBA_SnKey(pstVlun->acSn);
    MPI_SpinLockEnter(&g_vhbaBaseVlunListLock);
    BASE_ListDel(&pstVlun->stList);
    auto it = g_vhbaBaseVlunBySn.find(strKey);
    // The entry is erased only if it belongs to this very record, so another record under the same
    // serial number would stay in the map.
    if (it != g_vhbaBaseVlunBySn.end() && it->second == pstVlun) {
        g_vhbaBaseVlunBySn.erase(it);
    }
    MPI_SpinLockLeave(&g_vhbaBaseVlunListLock);
    VHBA_BASE_FreeVlun(pstVlun);
}

// Hands the driver the name of the disk and the base record through its own parameter block.
void VHBA_BASE_WriteBack(VHBA_BASE_VLUN_T *pstVlun, VHBA_BASE_VLUN_PARAM_T *pstParam)
{
    memcpy(pstParam->aucAlias, pstVlun->acName, VHBA_ALIAS_LEN);
    pstParam->pBaseVlun = pstVlun;
}

// Tests the open count and marks the disk removing in one step under its lock, so that no open
// slips in between; false (nothing changed) while the block device is open.
bool VHBA_BASE_MarkRemovingIfClosed(VHBA_BASE_VLUN_T *pstVlun, int32_t *piOldState,
                                    int32_t *piOpen)
{
    // On success the previous state goes to the caller, who may want it back later. On refusal
    // only the open count is written, for the log message.
    MPI_SpinLockEnter(&pstVlun->stLock);
    *piOpen = MPI_AtomicRead(&pstVlun->stOpenCount);
    if (*piOpen != 0) {
        MPI_SpinLockLeave(&pstVlun->stLock);
        return false;
    }
    *piOldState = MPI_AtomicRead(&pstVlun->stState);
    MPI_AtomicSet(&pstVlun->stState, VHBA_VLUN_STATE_REMOVING);
    MPI_SpinLockLeave(&pstVlun->stLock);
    return true;
}

// Takes the disk's lock so that the change cannot fall between the test of the state and the count
// of an open.
void VHBA_BASE_SetState(VHBA_BASE_VLUN_T *pstVlun, int32_t iState)
{
    MPI_SpinLockEnter(&pstVlun->stLock);
    MPI_AtomicSet(&pstVlun->stState, iState);
    MPI_SpinLockLeave(&pstVlun->stLock);
}

// Makes the disk for the first module and only adds a slot for a second. With two modules the
// attach count goes from 1 to 2; the first detach brings it back to 1 and keeps the disk, the next
// one brings it to 0 and removes it.
MPI_RESULT_E VHBA_BaseVlunAttach(VHBA_BASE_VLUN_PARAM_T *pstParam)
{
    const VHBA_SN_T stSn(pstParam);
    const uint32_t uiIndex = pstParam->uiIndex;
    VHBA_BASE_VLUN_T *pstNew = VHBA_BASE_AllocVlun();
    if (pstNew == nullptr) {
        kh::printk(kh::KERN_ERR, "vhba vlun allocate memery failed.");
        kh::printk(kh::KERN_INFO, "vlun{%s} attach fail for module index{%d}.", stSn.acSn,
                   static_cast<int>(uiIndex));
        return MPI_RET_NO_MEMORY;
    }
    pstNew->ullCapacity = pstParam->ullCapacity;
    pstNew->uiQueueType = pstParam->uiQueueType;
    pstNew->ucProtocol = pstParam->ucProtocol;
    memcpy(pstNew->acSn, stSn.acSn, VHBA_SERIAL_LEN);
    pstNew->ucWwnType = pstParam->ucWwnType;

    // The second module of an online upgrade joins the disk the first one made.
    VHBA_BASE_VLUN_T *pstOld = VHBA_BASE_LookupVlunByCmp(stSn.acSn);
    if (pstOld != nullptr) {
        MPI_AtomicInc(&pstOld->stAttachCount);
        // Only this module's slot is written, so the other module's vlun stays reachable in its
        // own.
        pstOld->apExtVlun[uiIndex].store(pstParam->pstExtVlun);
        VHBA_BASE_WriteBack(pstOld, pstParam);
        kh::printk(kh::KERN_INFO, "vlun{%s} attach success for module index{%d}, in upgrading.",
                   stSn.acSn, static_cast<int>(uiIndex));
        // The record prepared above was never listed and has no block device, so it can be freed
        // directly.
        VHBA_BASE_FreeVlun(pstNew);
        VHBA_BASE_PutVlun(pstOld);
        return MPI_RET_OK;
    }
    // Filled before the block device is made, because requests find their driver vlun through this
    // slot.
    pstNew->apExtVlun[uiIndex].store(pstParam->pstExtVlun);
    MPI_RESULT_E eRet = pstNew->ucProtocol <= VHBA_PROTOCOL_NVME
                            ? VHBA_BASE_VlunCreateBlkDevice(pstNew, pstParam)
                            : MPI_RET_FAIL;
    if (eRet != MPI_RET_OK) {
        // Nothing has been published yet, so no unlinking and no wait for references is needed.
        VHBA_BASE_FreeVlun(pstNew);
        kh::printk(kh::KERN_INFO, "vlun{%s} attach fail for module index{%d}.", stSn.acSn,
                   static_cast<int>(uiIndex));
        return eRet;
    }
    MPI_AtomicInc(&pstNew->stAttachCount);
    VHBA_BASE_WriteBack(pstNew, pstParam);
    // The state is final before the record enters the list, so whoever finds it there sees a
    // finished disk.
    VHBA_BASE_SetState(pstNew, VHBA_VLUN_STATE_ATTACHED);
    const std::string strKey = VHBA_SnKey(pstNew->acSn);
    MPI_SpinLockEnter(&g_vhbaBaseVlunListLock);
    BASE_ListAddTail(&pstNew->stList, &g_vhbaBaseVlunListEntry);
    g_vhbaBaseVlunBySn.emplace(strKey, pstNew);  // a serial number is attached once (one semaphore)
    MPI_SpinLockLeave(&g_vhbaBaseVlunListLock);
    kh::printk(kh::KERN_INFO, "vlun{%s} attach success for module index{%d}.", stSn.acSn,
               static_cast<int>(uiIndex));
    return MPI_RET_OK;
}

// Ends in one of four ways: another module still uses the disk, its block device is already
// deleted, it is open and the detach is refused, or everything is removed.
MPI_RESULT_E VHBA_BaseVlunDetach(VHBA_BASE_VLUN_PARAM_T *pstParam)
{
    const VHBA_SN_T stSn(pstParam);
    const uint32_t uiIndex = pstParam->uiIndex;
    const int iIndex = static_cast<int>(uiIndex);
    VHBA_BASE_VLUN_T *pstVlun = VHBA_BASE_LookupVlunByCmp(stSn.acSn);
    if (pstVlun == nullptr) {
        kh::printk(kh::KERN_ERR, "find no vhba vlun for vlun sn{%s}.", stSn.acSn);
        return MPI_RET_FAIL;
    }
    // The count is lowered first and the new value decides. Above zero, only the caller's slot is
    // emptied and the disk keeps running.
    if (MPI_AtomicDecreaseRead(&pstVlun->stAttachCount) > 0) {
        pstVlun->apExtVlun[uiIndex].store(nullptr);
        kh::printk(kh::KERN_INFO, "vlun{%s} detach success for module index{%d}, in upgrading.",
                   stSn.acSn, iIndex);
        VHBA_BASE_PutVlun(pstVlun);
        return MPI_RET_OK;
    }
    // VHBA_BaseDeleteBlkDevice may have removed the block device earlier; then there is no queue
    // to stop and no open to test.
    if (pstVlun->pstDisk == nullptr) {
        pstVlun->apExtVlun[uiIndex].store(nullptr);
        VHBA_BASE_PutVlun(pstVlun);
        VHBA_BASE_WaitRefZero(pstVlun);
        VHBA_BASE_UnlinkAndFree(pstVlun);
        kh::printk(kh::KERN_INFO,
                   "vlun{%s} detach success for module index{%d}, bdev is deleted, just free vhba vlun.",
                   stSn.acSn, iIndex);
        return MPI_RET_OK;
    }
    int32_t iOldState = 0;
    int32_t iOpen = 0;
    if (!VHBA_BASE_MarkRemovingIfClosed(pstVlun, &iOldState, &iOpen)) {
        kh::printk(kh::KERN_INFO, "vlun{%s} bdev open count(%lu) is not 0, will retry.", stSn.acSn,
                   static_cast<unsigned long>(iOpen));
        // Undoes the decrease above, from 0 back to 1, so that the repeated detach again counts as
        // the last one. The slot has not been emptied yet, so the open disk still reaches its
        // driver.
        MPI_AtomicInc(&pstVlun->stAttachCount);
        VHBA_BASE_PutVlun(pstVlun);
        return MPI_RET_FAIL;
    }
    pstVlun->apExtVlun[uiIndex].store(nullptr);
    // New requests are stopped before the wait.
    VHBA_BaseFlushQueue(pstVlun);
    // The handler's own reference must go first, since the wait below ends only at zero.
    VHBA_BASE_PutVlun(pstVlun);
    VHBA_BASE_WaitRefZero(pstVlun);
    // Comes before the record is freed, because the queue's callbacks use the record as their
    // queuedata.
    VHBA_BASE_VlunDeleteBlkDevice(pstVlun);
    VHBA_BASE_UnlinkAndFree(pstVlun);
    kh::printk(kh::KERN_INFO, "vlun{%s} detach success for module index{%d}.", stSn.acSn, iIndex);
    return MPI_RET_OK;
}

// Reserves the disk for a coming detach by marking it as removing. The mark stays until an unlock
// or the detach itself.
MPI_RESULT_E VHBA_BaseLockForDetach(VHBA_BASE_VLUN_PARAM_T *pstParam)
{
    const VHBA_SN_T stSn(pstParam);
    const int iIndex = static_cast<int>(pstParam->uiIndex);
    VHBA_BASE_VLUN_T *pstVlun = VHBA_BASE_LookupVlunByCmp(stSn.acSn);
    if (pstVlun == nullptr) {
        kh::printk(kh::KERN_ERR, "not find vhba vlun for vlun sn{%s}.", stSn.acSn);
        return MPI_RET_FAIL;
    }
    // A driver that is not the working one may leave without disturbing the disk, so it gets
    // success and the state is not changed.
    if (pstParam->uiIndex != INTF_OU_GetWorkIndex()) {
        kh::printk(kh::KERN_INFO,
                   "vlun{%s} lock for detach success for not current module index{%d}.", stSn.acSn,
                   iIndex);
        VHBA_BASE_PutVlun(pstVlun);
        return MPI_RET_OK;
    }
    int32_t iOldState = 0;
    int32_t iOpen = 0;
    const bool bLocked = VHBA_BASE_MarkRemovingIfClosed(pstVlun, &iOldState, &iOpen);
    // The result is kept in bLocked, so the reference is returned once for both outcomes.
    VHBA_BASE_PutVlun(pstVlun);
    if (!bLocked) {
        kh::printk(kh::KERN_INFO, "vlun{%s} bdev open count(%lu) is not 0.", stSn.acSn,
                   static_cast<unsigned long>(iOpen));
        return MPI_RET_FAIL;
    }
    kh::printk(kh::KERN_INFO, "vlun{%s} lock for detach success for module index{%d}.", stSn.acSn,
               iIndex);
    return MPI_RET_OK;
}

// Counterpart of VHBA_BaseLockForDetach. It sets the attached state whatever the state was before,
// so it also succeeds on a disk that was not locked.
MPI_RESULT_E VHBA_BaseUnlockForDetach(VHBA_BASE_VLUN_PARAM_T *pstParam)
{
    const VHBA_SN_T stSn(pstParam);
    const int iIndex = static_cast<int>(pstParam->uiIndex);
    VHBA_BASE_VLUN_T *pstVlun = VHBA_BASE_LookupVlunByCmp(stSn.acSn);
    if (pstVlun == nullptr) {
        kh::printk(kh::KERN_ERR, "find no vhba vlun for vlun sn{%s}.", stSn.acSn);
        return MPI_RET_FAIL;
    }
    // The same test as in the lock: a driver that is not the working one marked nothing and so
    // must not clear the mark, which may belong to the other driver.
    if (pstParam->uiIndex == INTF_OU_GetWorkIndex()) {
        VHBA_BASE_SetState(pstVlun, VHBA_VLUN_STATE_ATTACHED);
        kh::printk(kh::KERN_INFO, "vlun{%s} unlock for detach success for module index{%d}.",
                   stSn.acSn, iIndex);
    } else {
        kh::printk(kh::KERN_INFO,
                   "vlun{%s} unlock for detach success for not current module index{%d}.",
                   stSn.acSn, iIndex);
    }
    VHBA_BASE_PutVlun(pstVlun);
    return MPI_RET_OK;
}

// Makes the block device again for a record that outlived VHBA_BaseDeleteBlkDevice. The attach
// count does not change, as the module never detached.
MPI_RESULT_E VHBA_BaseRestoreBlkDevice(VHBA_BASE_VLUN_PARAM_T *pstParam)
{
    const VHBA_SN_T stSn(pstParam);
    const uint32_t uiIndex = pstParam->uiIndex;
    const int iIndex = static_cast<int>(uiIndex);
    VHBA_BASE_VLUN_T *pstVlun = VHBA_BASE_LookupVlunByCmp(stSn.acSn);
    if (pstVlun == nullptr) {
        kh::printk(kh::KERN_INFO, "vlun{%s} restore fail for module index{%d} with not find base vlun.",
                   stSn.acSn, iIndex);
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E eRet = MPI_RET_OK;
    // The caller must present the same driver vlun that it attached; a different one, or an empty
    // slot, is refused.
    if (pstVlun->apExtVlun[uiIndex].load() != pstParam->pstExtVlun) {
        kh::printk(kh::KERN_INFO, "vlun{%s} restore fail for ext conflict.", stSn.acSn);
        eRet = MPI_RET_FAIL;
    } else if (pstVlun->pstDisk != nullptr) {
        // The block device still exists, so the driver just gets its name and record again, and a
        // repeated restore makes no second device.
        VHBA_BASE_WriteBack(pstVlun, pstParam);
    } else if (pstParam->ucProtocol > VHBA_PROTOCOL_NVME) {
        kh::printk(kh::KERN_INFO, "vlun{%s} restore fail for module index{%d}.", stSn.acSn, iIndex);
        eRet = MPI_RET_FAIL;
    } else {
        // Set before the creation, since the queue setup takes the size of the private area from
        // the record's protocol.
        pstVlun->ucProtocol = pstParam->ucProtocol;
        eRet = VHBA_BASE_VlunCreateBlkDevice(pstVlun, pstParam);
        if (eRet == MPI_RET_OK) {
            VHBA_BASE_WriteBack(pstVlun, pstParam);
            VHBA_BASE_SetState(pstVlun, VHBA_VLUN_STATE_ATTACHED);
            kh::printk(kh::KERN_INFO, "vlun{%s} restore success for module index{%d}.", stSn.acSn,
                       iIndex);
        } else {
            kh::printk(kh::KERN_INFO, "vlun{%s} restore fail for module index{%d}.", stSn.acSn,
                       iIndex);
        }
    }
    VHBA_BASE_PutVlun(pstVlun);
    return eRet;
}

// Removes the block device and its queue but leaves the driver slot, the attach count and the list
// entry, which is what a restore builds on.
MPI_RESULT_E VHBA_BaseDeleteBlkDevice(VHBA_BASE_VLUN_PARAM_T *pstParam)
{
    const VHBA_SN_T stSn(pstParam);
    VHBA_BASE_VLUN_T *pstVlun = VHBA_BASE_LookupVlunByCmp(stSn.acSn);
    if (pstVlun == nullptr) {
        kh::printk(kh::KERN_ERR, "find no vhba vlun for vlun sn{%s}.", stSn.acSn);
        return MPI_RET_FAIL;
    }
    // Deleting twice is no error: the second call finds no disk and reports success.
    if (pstVlun->pstDisk == nullptr) {
        kh::printk(kh::KERN_INFO, "vlun{%s} detach success for module index{%d}, gendisk is null.",
                   stSn.acSn, static_cast<int>(pstParam->uiIndex));
        VHBA_BASE_PutVlun(pstVlun);
        return MPI_RET_OK;
    }
    int32_t iOldState = 0;
    int32_t iOpen = 0;
    if (!VHBA_BASE_MarkRemovingIfClosed(pstVlun, &iOldState, &iOpen)) {
        kh::printk(kh::KERN_INFO, "vlun{%s} bdev open count(%lu) is not 0.", stSn.acSn,
                   static_cast<unsigned long>(iOpen));
        // The refused mark changed nothing, so returning the reference is all there is to undo.
        VHBA_BASE_PutVlun(pstVlun);
        return MPI_RET_FAIL;
    }
    // The same order as in the detach: stop the queue, return the own reference, wait for the
    // others, then delete.
    VHBA_BaseFlushQueue(pstVlun);
    VHBA_BASE_PutVlun(pstVlun);
    VHBA_BASE_WaitRefZero(pstVlun);
    VHBA_BASE_VlunDeleteBlkDevice(pstVlun);
    // The base vlun stays, with the state it had: a restore makes its block device again.
    VHBA_BASE_SetState(pstVlun, iOldState);
    kh::printk(kh::KERN_INFO, "block device with vlun{%s} delete finish.", stSn.acSn);
    return MPI_RET_OK;
}

// Uses no driver slot, which is why the entry point does not check the index for this type. An
// unchanged capacity succeeds without touching the disk.
MPI_RESULT_E VHBA_BaseVlunResetCapacity(VHBA_BASE_VLUN_PARAM_T *pstParam)
{
    const VHBA_SN_T stSn(pstParam);
    VHBA_BASE_VLUN_T *pstVlun = VHBA_BASE_LookupVlunByCmp(stSn.acSn);
    if (pstVlun == nullptr) {
        kh::printk(kh::KERN_ERR, "find no vhba vlun by vlun sn{%s}.", stSn.acSn);
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E eRet = MPI_RET_OK;
    // A disk marked for removal keeps its old size, and the driver is told of the failure.
    if (MPI_AtomicRead(&pstVlun->stState) == VHBA_VLUN_STATE_REMOVING) {
        kh::printk(kh::KERN_WARNING, "reset capacity failed, vlun sn{%s} is in removing.", stSn.acSn);
        eRet = MPI_RET_FAIL;
    } else if (pstParam->ullCapacity != pstVlun->ullCapacity) {
        kh::printk(kh::KERN_INFO, "vlun sn{%s} reset capacity form {%llu} to {%llu}.", stSn.acSn,
                   static_cast<unsigned long long>(pstVlun->ullCapacity),
                   static_cast<unsigned long long>(pstParam->ullCapacity));
        // The record is updated first, because VHBA_BASE_SetDiskCapacity is given nothing but the
        // record.
        pstVlun->ullCapacity = pstParam->ullCapacity;
        VHBA_BASE_SetDiskCapacity(pstVlun);
    }
    VHBA_BASE_PutVlun(pstVlun);
    return eRet;
}

// Differs from the other handlers in its answer for an unknown serial number, MPI_RET_NOT_EXIST
// instead of MPI_RET_FAIL.
MPI_RESULT_E VHBA_BaseUpdateVlunInfo(VHBA_BASE_VLUN_PARAM_T *pstParam)
{
    const VHBA_SN_T stSn(pstParam);
    VHBA_BASE_VLUN_T *pstVlun = VHBA_BASE_LookupVlunByCmp(stSn.acSn);
    if (pstVlun == nullptr) {
        kh::printk(kh::KERN_ERR, "find no vhba vlun for vlun sn{%s}.", stSn.acSn);
        return MPI_RET_NOT_EXIST;
    }
    // The slot's content is passed on as it is, even when empty. The reference keeps the base
    // record in place during the call into the driver.
    VHBA_BaseAdptUpdateVlunInfo(pstParam->uiIndex, pstVlun->apExtVlun[pstParam->uiIndex].load());
    VHBA_BASE_PutVlun(pstVlun);
    return MPI_RET_OK;
}

using VHBA_BASE_HANDLE_FUNC_T = MPI_RESULT_E (*)(VHBA_BASE_VLUN_PARAM_T *pstParam);

// The position is the request type, so the order here must follow the VHBA_BASE_HANDLE values; a
// new type needs its handler at the same place.
const VHBA_BASE_HANDLE_FUNC_T g_vhbaBaseHandleVlun[VHBA_BASE_HANDLE_BUTT] = {
    VHBA_BaseVlunAttach,       VHBA_BaseVlunDetach,        VHBA_BaseLockForDetach,
    VHBA_BaseUnlockForDetach,  VHBA_BaseRestoreBlkDevice,  VHBA_BaseDeleteBlkDevice,
    VHBA_BaseVlunResetCapacity, VHBA_BaseUpdateVlunInfo,
};

}  // namespace

// Must succeed before the first driver request, since the handlers depend on both locks.
MPI_RESULT_E VHBA_BASE_VlunListInit()
{
    BASE_ListInit(&g_vhbaBaseVlunListEntry);
    if (MPI_SpinLockInitialize(&g_vhbaBaseVlunListLock) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    g_vhbaBaseVlunBySn.clear();
    // The initial count of 1 lets one handler in at a time.
    return MPI_SemaphareInitialize(&g_vhbaBaseVlunMutex, 1);
}

// Removes the disks that are still listed, whatever their attach counts are.
void VHBA_BASE_VlunListFini()
{
    MPI_MutexEnter(&g_vhbaBaseVlunMutex);
    while (!BASE_ListEmpty(&g_vhbaBaseVlunListEntry)) {
        // Takes the first entry each time; the unlinking at the end of the round moves the next
        // one up, so the loop ends with an empty list.
        VHBA_BASE_VLUN_T *pstVlun = VHBA_VlunOf(g_vhbaBaseVlunListEntry.pstNext);
        VHBA_BaseFlushQueue(pstVlun);
        VHBA_BASE_VlunDeleteBlkDevice(pstVlun);
        VHBA_BASE_UnlinkAndFree(pstVlun);
    }
    g_vhbaBaseVlunBySn.clear();
    MPI_MutexLeave(&g_vhbaBaseVlunMutex);
}

// Splits the listed disks by whether the given slot is filled. With three disks, two of them
// attached by driver 0, index 0 yields 2 and 1.
void INTF_VHBA_BaseGetExtVlunCnt(uint32_t uiIndex, uint32_t *puiAttached, uint32_t *puiOther)
{
    uint32_t uiAttached = 0;
    uint32_t uiOther = 0;
    BASE_LIST_T *pstPos;
    BASE_LIST_T *pstTmp;
    MPI_SpinLockEnter(&g_vhbaBaseVlunListLock);
    BASE_LIST_FOR_EACH_SAFE(pstPos, pstTmp, &g_vhbaBaseVlunListEntry)
    {
        VHBA_BASE_VLUN_T *pstVlun = VHBA_VlunOf(pstPos);
        // The range is tested before the slot is read, so an index beyond the slots counts each
        // disk as other.
        if (uiIndex < OU_EXT_MOD_COUNT && pstVlun->apExtVlun[uiIndex].load() != nullptr) {
            ++uiAttached;
        } else {
            ++uiOther;
        }
    }
    MPI_SpinLockLeave(&g_vhbaBaseVlunListLock);
    *puiAttached = uiAttached;
    *puiOther = uiOther;
}

// The single entry for drivers. Whatever can be checked without looking up the disk is checked
// here, before the semaphore is taken, so the handlers can use the parameter block and the slot
// index directly.
extern "C" KH_EXPORT int32_t INTF_VHBA_BaseHandleByType(uint32_t uiType, void *pData,
                                                        uint32_t uiSize)
{
    // Keeps the type within the handler table that it indexes below.
    if (uiType >= VHBA_BASE_HANDLE_BUTT) {
        kh::printk(kh::KERN_ERR, "base execute unsupported type{%u}.", uiType);
        return MPI_RET_UNSUPPORTED_TYPE;
    }
    // A block larger than the record is accepted and only its leading part is used; a shorter one
    // would be read past its end.
    if (pData == nullptr || uiSize < sizeof(VHBA_BASE_VLUN_PARAM_T)) {
        kh::printk(kh::KERN_ERR, "invalid parameter type{%d} data{%p} size{%u, %lu}.",
                   static_cast<int>(uiType), pData, uiSize,
                   static_cast<unsigned long>(sizeof(VHBA_BASE_VLUN_PARAM_T)));
        return MPI_RET_INVALID_PARAM;
    }
    auto *pstParam = static_cast<VHBA_BASE_VLUN_PARAM_T *>(pData);
    // Every type but the capacity reset names its driver's slot.
    if (uiType != VHBA_BASE_HANDLE_RESET_CAPACITY && !INTF_OU_IsValidExtModIndex(pstParam->uiIndex)) {
        kh::printk(kh::KERN_ERR, "index{%d} invalid.", static_cast<int>(pstParam->uiIndex));
        return MPI_RET_INVALID_PARAM;
    }
    MPI_MutexEnter(&g_vhbaBaseVlunMutex);
    // The handler's result becomes the return value after the semaphore is released, so failures
    // also pass through the release.
    MPI_RESULT_E eRet = g_vhbaBaseHandleVlun[uiType](pstParam);
    MPI_MutexLeave(&g_vhbaBaseVlunMutex);
    return eRet;
}
