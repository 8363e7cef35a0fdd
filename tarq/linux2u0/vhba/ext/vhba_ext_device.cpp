// Virtual disk devices: one record per vlun attached to the operating system, the calls into the
// base module that make, remove, delete and restore its block device, the hook the vlun manager
// calls, the vlun device control request, queue attribute synchronisation and the data exchanged
// with the other driver build during an online upgrade.
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "ioctl_registry.h"
#include "khost/blk_mq.h"
#include "khost/mem.h"
#include "kls_print.h"
#include "shell_ext_register.h"
#include "vhba_base_vlun.h"
#include "vhba_ext.h"
#include "vhba_ext_queue.h"
#include "vlm_cmd.h"
#include "vlm_vlun.h"
#include "vxioc_vlun_dev_ctl.h"
#include "pia_ext.h"
#include "vx_escape.h"

namespace {

// Passed to every KLS_LOG call of this source file as its file number; the binding code uses 152,
// which keeps their log lines apart.
constexpr uint32_t VHBA_FILE_NO = 151;
// Pause between two looks at a record's reference count, so a detach that finds the record still
// in use takes about a second or more.
constexpr uint32_t VHBA_DETACH_WAIT_MS = 1000;
// Both ends of the upgrade exchange use this length: INTF_VHBA_ExtPreModGetSyncData refuses any
// other size and INTF_VHBA_ExtPostModStartSyncData asks for exactly this many bytes.
constexpr uint32_t VHBA_SYNC_DATA_LEN = 55;
// Capacity of the pointer arrays that the walks over all disks allocate; VHBA_EXT_LookUpAllVluns
// stops once such an array is full.
constexpr uint32_t VHBA_MAX_VLUNS = VLM_MAX_VLUN_NUM;

// A record is listed before its block device exists and stays listed until detach, so being on the
// list does not mean being usable: stState decides that.
USI_LIST_T g_vhbaExtInfo;
// Guards the list and the id index, which must change together. References are also taken under
// it, so a lookup cannot hand out a record that has already been unlinked.
MPI_SPINLOCK_T g_vhbaExtInfoLock;
// The listed records by their vlun id (under the list lock): each path of thousands of disks finds
// its record without a walk of the list.
std::unordered_multimap<uint32_t, VHBA_EXT_VLUN_T *> g_vhbaExtById;

// The caller holds the list lock. Several records may share an id, so the entry is matched by
// pointer; erasing by key would also drop the others. The id of a listed record must not change,
// or its entry would not be found here.
void VHBA_IndexRemove(VHBA_EXT_VLUN_T *pstExtVlun)
{
    auto stRange = g_vhbaExtById.equal_range(pstExtVlun->uiVLunId);
    for (auto it = stRange.first; it != stRange.second; ++it) {
        if (it->second == pstExtVlun) {
            g_vhbaExtById.erase(it);
            return;
        }
    }
}

// The entries are positional. Counted from 0, VHBA_EXT_VlunHookExecuteForVLun sits in slot 8, the
// slot the operation codes in vhba_ext.h refer to; the null slots keep the later routines in
// place.
VLM_VLUN_HOOK_T g_vhbaExtVlunHook = {
    VHBA_EXT_VlunHookAttach, VHBA_EXT_VlunHookDetach,
    VHBA_EXT_VlunHookCmdConstructor, VHBA_EXT_VlunHookCmdDestructor,
    nullptr, nullptr, nullptr,
    VHBA_EXT_VlunHookResetCapacity, VHBA_EXT_VlunHookExecuteForVLun,
    VHBA_EXT_VlunHookInitDirectRwVxCmd, nullptr, nullptr,
};

VHBA_EXT_VLUN_T *VHBA_ExtOf(USI_LIST_T *pstNode)
{
    return USI_LIST_ENTRY(pstNode, VHBA_EXT_VLUN_T, stList);
}

// Clears the whole parameter first, so a field the caller does not set reaches the base module as
// zero or null. The precision in the format stops the copy after 32 characters even when the
// serial has no terminator.
void VHBA_FillBaseParam(VHBA_BASE_VLUN_PARAM_T *pstParam, const char *pcSn)
{
    std::memset(pstParam, 0, sizeof(*pstParam));
    pstParam->uiIndex = INTF_SHELL_EXT_GetWorkIndex();
    std::snprintf(pstParam->aucSn, sizeof(pstParam->aucSn), "%.32s", pcSn);
}

int32_t VHBA_Base(uint32_t uiType, VHBA_BASE_VLUN_PARAM_T *pstParam)
{
    return INTF_VHBA_BaseHandleByType(uiType, pstParam, sizeof(*pstParam));
}

// Removes the record from the list; the last one out releases the module.
void VHBA_ListRemove(VHBA_EXT_VLUN_T *pstExtVlun)
{
    // The emptiness test is made in the same locked section as the removal, so the removal that
    // empties the list is the one that gives the module reference back. It pairs with bFirst in
    // VHBA_EXT_VlunHookAttach; a record listed without that reference must not leave through here.
    MPI_SpinLockEnter(&g_vhbaExtInfoLock);
    USI_ListDelInit(&pstExtVlun->stList);
    VHBA_IndexRemove(pstExtVlun);
    bool bEmpty = USI_ListIsEmpty(&g_vhbaExtInfo);
    MPI_SpinLockLeave(&g_vhbaExtInfoLock);
    if (bEmpty) {
        MPI_ModulePut();
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO, "decrease module reference in detach vlun.");
    }
}

// The caller must have unlinked the record, or never listed it. The release routine still needs
// the record, so it runs before the memory goes. pstQueueOps is null in a freshly zeroed record,
// which lets the attach error paths call this too.
void VHBA_FreeExtVlun(VHBA_EXT_VLUN_T *pstExtVlun)
{
    if (pstExtVlun->pstQueueOps != nullptr) {
        pstExtVlun->pstQueueOps->pfnReleaseQueue(pstExtVlun);
    }
    MPI_MemFree(pstExtVlun, sizeof(VHBA_EXT_VLUN_T));
}

// Returns the record with a reference that the caller must give back with VHBA_EXT_PutVlun, or
// null when no attached record has the id.
VHBA_EXT_VLUN_T *VHBA_FindByVLun(VLM_VLUN_T *pstVLun)
{
    uint32_t uiId = pstVLun->uiVLunId;
    return VHBA_EXT_LookupVlunByCmp(&uiId, VHBA_EXT_CmpVlmVlunId);
}

void VHBA_LogNoRecord(uint32_t uiLevel, uint32_t uiId)
{
    KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, uiLevel, "find no vhba vlun by vlm vlun{%u}.", uiId);
}

// Physical answers for the attach parameters, each from the first path that has one.
void VHBA_FillAttachParam(VLM_VLUN_T *pstVLun, VHBA_EXT_VLUN_T *pstExtVlun, VHBA_BASE_VLUN_PARAM_T *pstParam)
{
    // The defaults for queue type and protocol are set before the paths are walked and stand when
    // no path gives an answer. Attach passes a null record because its record does not exist yet
    // and fills in the two record fields itself later; restore passes the existing one.
    VHBA_FillBaseParam(pstParam, pstVLun->aucSn);
    uint32_t uiQueueType = VHBA_QUEUE_TYPE_SINGLE;
    uint8_t ucProtocol = VHBA_PROTOCOL_SCSI;
    INTF_VLM_ExecuteForEachDevice(pstVLun, reinterpret_cast<VLM_PATH_ROUTINE_T>(INTF_PIA_GetMqFlagInPhyBlkDev),
                                  &uiQueueType);
    INTF_VLM_ExecuteForEachDevice(pstVLun, reinterpret_cast<VLM_PATH_ROUTINE_T>(INTF_PIA_CheckNvmePhyBlkDev),
                                  &ucProtocol);
    pstParam->ucWwnType = pstVLun->ucWwnType;
    pstParam->uiQueueType = uiQueueType;
    pstParam->ucProtocol = ucProtocol;
    pstParam->ullCapacity = pstVLun->ullSectors;
    if (pstExtVlun != nullptr) {
        pstParam->pstExtVlun = pstExtVlun;
        pstParam->pstMqSetup = pstExtVlun->pstMqSetup;
    }
}

}  // namespace

/* ---- Lookups ---- */

bool VHBA_EXT_CmpVlmVlunId(const VHBA_EXT_VLUN_T *pstExtVlun, const void *pKey)
{
    // The key is a pointer to a uint32_t, not text. VHBA_EXT_LookupVlunByCmp also recognises this
    // function by its address and then searches the id index instead of the list.
    return pstExtVlun->uiVLunId == *static_cast<const uint32_t *>(pKey);
}

bool VHBA_EXT_CmpVlunSn(const VHBA_EXT_VLUN_T *pstExtVlun, const void *pKey)
{
    return std::strncmp(pstExtVlun->aucSn, static_cast<const char *>(pKey), VHBA_SERIAL_LEN) == 0;
}

// Deleting a block device overwrites the alias with "deleted", so the record no longer answers to
// its old name. It can still be found by id or serial, the two keys the restore requests use.
bool VHBA_EXT_CmpVlunName(const VHBA_EXT_VLUN_T *pstExtVlun, const void *pKey)
{
    return std::strncmp(pstExtVlun->aucAlias, static_cast<const char *>(pKey), VHBA_ALIAS_LEN) == 0;
}

// Finds an attached record and returns it with its reference count raised, or null. The count is
// raised before the lock is dropped, since detach frees the record once the count reaches zero.
// The caller must call VHBA_EXT_PutVlun exactly once. pfnCmp runs under the spinlock and so must
// not sleep.
VHBA_EXT_VLUN_T *VHBA_EXT_LookupVlunByCmp(const void *pKey,
                                          bool (*pfnCmp)(const VHBA_EXT_VLUN_T *pstExtVlun, const void *pKey))
{
    VHBA_EXT_VLUN_T *pstFound = nullptr;
    MPI_SpinLockEnter(&g_vhbaExtInfoLock);
    if (pfnCmp == VHBA_EXT_CmpVlmVlunId) {
        // One attached record of an id is the one the walk finds; with more, the walk decides.
        uint32_t uiAttached = 0;
        auto stRange = g_vhbaExtById.equal_range(*static_cast<const uint32_t *>(pKey));
        for (auto it = stRange.first; it != stRange.second; ++it) {
            // Records of the same id that are still being attached or already detaching are passed
            // over, as they are in the list walk.
            if (MPI_AtomicRead(&it->second->stState) == VHBA_EXT_VLUN_ATTACHED) {
                pstFound = it->second;
                ++uiAttached;
            }
        }
        // Zero matches end here as well: null is returned without walking the list, because every
        // listed record is in the index.
        if (uiAttached <= 1) {
            if (pstFound != nullptr) {
                MPI_AtomicInc(&pstFound->stRefCnt);
            }
            MPI_SpinLockLeave(&g_vhbaExtInfoLock);
            return pstFound;
        }
        // With two or more attached records the index gives no dependable order. The candidate is
        // dropped and the walk below picks the one that was listed first.
        pstFound = nullptr;
    }
    for (USI_LIST_T *pstPos = g_vhbaExtInfo.pstNext; pstPos != &g_vhbaExtInfo; pstPos = pstPos->pstNext) {
        VHBA_EXT_VLUN_T *pstExtVlun = VHBA_ExtOf(pstPos);
        if (MPI_AtomicRead(&pstExtVlun->stState) == VHBA_EXT_VLUN_ATTACHED && pfnCmp(pstExtVlun, pKey)) {
            MPI_AtomicInc(&pstExtVlun->stRefCnt);
            pstFound = pstExtVlun;
            break;
        }
    }
    MPI_SpinLockLeave(&g_vhbaExtInfoLock);
    return pstFound;
}

// Only lowers the count and never frees: VHBA_EXT_VlunHookDetach polls the count and does the
// freeing. After this call the record may disappear at any time. Null is accepted.
void VHBA_EXT_PutVlun(VHBA_EXT_VLUN_T *pstExtVlun)
{
    if (pstExtVlun != nullptr) {
        MPI_AtomicDec(&pstExtVlun->stRefCnt);
    }
}

// Takes a snapshot so that callers can do slow work on each disk without holding the spinlock.
// Each returned pointer carries its own reference, and one that is not given back keeps that
// disk's detach waiting forever.
uint32_t VHBA_EXT_LookUpAllVluns(VHBA_EXT_VLUN_T **ppstVluns, uint32_t uiCapacity)
{
    uint32_t uiCount = 0;
    MPI_SpinLockEnter(&g_vhbaExtInfoLock);
    for (USI_LIST_T *pstPos = g_vhbaExtInfo.pstNext; pstPos != &g_vhbaExtInfo && uiCount < uiCapacity;
         pstPos = pstPos->pstNext) {
        VHBA_EXT_VLUN_T *pstExtVlun = VHBA_ExtOf(pstPos);
        if (MPI_AtomicRead(&pstExtVlun->stState) == VHBA_EXT_VLUN_ATTACHED) {
            MPI_AtomicInc(&pstExtVlun->stRefCnt);
            ppstVluns[uiCount++] = pstExtVlun;
        }
    }
    MPI_SpinLockLeave(&g_vhbaExtInfoLock);
    return uiCount;
}

// Counts every listed record whatever its state, so one that is half attached or detaching is
// included, unlike in the lookups.
uint32_t VHBA_EXT_VlunCount()
{
    uint32_t uiCount = 0;
    MPI_SpinLockEnter(&g_vhbaExtInfoLock);
    for (USI_LIST_T *pstPos = g_vhbaExtInfo.pstNext; pstPos != &g_vhbaExtInfo; pstPos = pstPos->pstNext) {
        ++uiCount;
    }
    MPI_SpinLockLeave(&g_vhbaExtInfoLock);
    return uiCount;
}

/* ---- Start and stop ---- */

MPI_RESULT_E INTF_VHBA_ExtDeviceInit()
{
    // The list, the index and the lock must be ready before the hook is registered, because from
    // then on the vlun manager can call the attach routine, which uses all three. If registration
    // fails the binding file is not read.
    USI_ListInit(&g_vhbaExtInfo);
    g_vhbaExtById.clear();
    if (MPI_SpinLockInitialize(&g_vhbaExtInfoLock) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E eRet = INTF_VLM_VLunHookRegister(&g_vhbaExtVlunHook);
    if (eRet != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_FATAL, "vlm hook register fail{%d}.", static_cast<int32_t>(eRet));
        return MPI_RET_FAIL;
    }
    INTF_VHBA_InitBindDevInfo();
    return MPI_RET_OK;
}

// Frees no disk records. A record that has reached the attached state leaves the list only through
// VHBA_EXT_VlunHookDetach.
void INTF_VHBA_ExtDeviceFini()
{
    INTF_VHBA_FiniBindDevInfo();
    INTF_VLM_VLunHookUnRegister(&g_vhbaExtVlunHook);
}

/* ---- Hook routines ---- */

MPI_RESULT_E VHBA_EXT_VlunHookAttach(VLM_VLUN_T *pstVLun)
{
    // Builds the record, lists it, has the base module make the block device and only then marks
    // it attached. Until that last step lookups skip the record. Each failure undoes what was done
    // so far, in reverse order.
    if (pstVLun == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "attach vhba vlun by vlm vlun is null.");
        return MPI_RET_INVALID_PARAM;
    }
    if (!INTF_VLM_VlunIsHaveActivePath(pstVLun)) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "not find useable path by vlun{%u}.", pstVLun->uiVLunId);
        return MPI_RET_NO_USABLE_PATH;
    }
    // Must come before VHBA_FillAttachParam, which copies ullSectors into the capacity of the new
    // device.
    INTF_VLM_VlunUpdateCapacity(pstVLun);
    VHBA_BASE_VLUN_PARAM_T stParam;
    VHBA_FillAttachParam(pstVLun, nullptr, &stParam);
    // Zeroed memory matters: a null pstQueueOps tells VHBA_FreeExtVlun there is no queue to
    // release, and a null pBaseVlun makes INTF_VHBA_ExtUpdateVlunInfo leave the queue alone.
    auto *pstExtVlun = static_cast<VHBA_EXT_VLUN_T *>(MPI_ZMemAlloc(sizeof(VHBA_EXT_VLUN_T), kh::GFP_KERNEL));
    if (pstExtVlun == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "vhba vlun allocate memery failed.");
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "attach vhba vlun failed in alloc vlun.");
        return MPI_RET_FAIL;
    }
    USI_ListInit(&pstExtVlun->stList);
    (void)MPI_SpinLockInitialize(&pstExtVlun->stLock);
    (void)MPI_AtomicInitialize(&pstExtVlun->stRefCnt);
    (void)MPI_AtomicInitialize(&pstExtVlun->stState);
    MPI_AtomicSet(&pstExtVlun->stState, VHBA_EXT_VLUN_CREATED);
    pstExtVlun->uiVLunId = pstVLun->uiVLunId;
    pstExtVlun->pstVLun = pstVLun;
    std::snprintf(pstExtVlun->aucSn, sizeof(pstExtVlun->aucSn), "%.32s", pstVLun->aucSn);
    pstExtVlun->ucCheckBusy = 0;
    // Keeps the low 32 bits of the 64-bit id. VHBA_EXT_VlunSyncDiskAttr narrows it the same way
    // before comparing, so the two must stay alike.
    pstExtVlun->uiNsid = static_cast<uint32_t>(pstVLun->ullPLunId);
    if (VHBA_ExtInitQueue(pstExtVlun, &stParam) != MPI_RET_OK) {
        VHBA_FreeExtVlun(pstExtVlun);
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "attach vhba vlun failed in alloc vlun.");
        return MPI_RET_FAIL;
    }
    MPI_SpinLockEnter(&g_vhbaExtInfoLock);
    // Read in the same locked section as the insertion, so of several disks attached at once only
    // the one that finds the list empty takes the module reference.
    bool bFirst = USI_ListIsEmpty(&g_vhbaExtInfo);
    USI_ListAddTail(&pstExtVlun->stList, &g_vhbaExtInfo);
    g_vhbaExtById.emplace(pstExtVlun->uiVLunId, pstExtVlun);
    MPI_SpinLockLeave(&g_vhbaExtInfoLock);
    if (bFirst) {
        if (MPI_TryModuleGet() != MPI_TRUE) {
            // Unlinked by hand instead of through VHBA_ListRemove, which would see an empty list
            // and give back a module reference that was never obtained.
            MPI_SpinLockEnter(&g_vhbaExtInfoLock);
            USI_ListDelInit(&pstExtVlun->stList);
            VHBA_IndexRemove(pstExtVlun);
            MPI_SpinLockLeave(&g_vhbaExtInfoLock);
            KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "increase module reference failed in attach vlun.");
            VHBA_FreeExtVlun(pstExtVlun);
            KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "attach vhba vlun failed insert list.");
            return MPI_RET_FAIL;
        }
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO, "increase module reference in attach vlun.");
    }
    // Set before the attach call, because that call hands the record to the base module and the
    // protocol should be in place by the time the record is used there.
    pstExtVlun->ucProtocol = stParam.ucProtocol;
    // These two were left null when the parameter was filled, since the record did not exist yet.
    // The base module needs them to tie its device to this record.
    stParam.pstExtVlun = pstExtVlun;
    stParam.pstMqSetup = pstExtVlun->pstMqSetup;
    if (VHBA_Base(VHBA_BASE_HANDLE_ATTACH, &stParam) != MPI_RET_OK) {
        // The module reference is held by now, so the normal removal is right here: it gives the
        // reference back if this was the only disk.
        VHBA_ListRemove(pstExtVlun);
        VHBA_FreeExtVlun(pstExtVlun);
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "attach vhba vlun failed in base.");
        return MPI_RET_FAIL;
    }
    // The base module returns its own device pointer and the chosen alias in the same parameter
    // block.
    pstExtVlun->pBaseVlun = stParam.pBaseVlun;
    std::memcpy(pstExtVlun->aucAlias, stParam.aucAlias, VHBA_ALIAS_LEN);
    // The copy above takes the whole field whether or not it holds a terminator, and later users
    // treat the alias as a C string.
    pstExtVlun->aucAlias[VHBA_ALIAS_LEN - 1] = '\0';
    // Published last: from here lookups return the record, so its alias and base pointer must
    // already be set. The information update that follows is best effort, and its result does not
    // change the outcome of the attach.
    MPI_AtomicSet(&pstExtVlun->stState, VHBA_EXT_VLUN_ATTACHED);
    (void)VHBA_Base(VHBA_BASE_HANDLE_UPDATE_VLUN_INFO, &stParam);
    return MPI_RET_OK;
}

// Refuses new users, waits for the present ones and then removes the device and the record. A vlun
// without an attached record counts as already detached and gives MPI_RET_OK.
MPI_RESULT_E VHBA_EXT_VlunHookDetach(VLM_VLUN_T *pstVLun)
{
    if (pstVLun == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "vlm vlun is null.");
        return MPI_RET_FAIL;
    }
    VHBA_EXT_VLUN_T *pstExtVlun = VHBA_FindByVLun(pstVLun);
    if (pstExtVlun == nullptr) {
        VHBA_LogNoRecord(KLS_LOG_ERROR, pstVLun->uiVLunId);
        return MPI_RET_OK;
    }
    VHBA_BASE_VLUN_PARAM_T stParam;
    VHBA_FillBaseParam(&stParam, pstExtVlun->aucSn);
    // A refusal here leaves the record attached and untouched, so only the lookup reference has to
    // be given back before failing.
    if (VHBA_Base(VHBA_BASE_HANDLE_LOCK_FOR_DETACH, &stParam) != MPI_RET_OK) {
        VHBA_EXT_PutVlun(pstExtVlun);
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "open count is not zore in detach vlun{%u}.",
                pstVLun->uiVLunId);
        return MPI_RET_FAIL;
    }
    // The order matters. The new state stops further lookups from taking references, then this
    // routine drops its own, and only then can the count fall to zero. Waiting before dropping it
    // would never end.
    MPI_AtomicSet(&pstExtVlun->stState, VHBA_EXT_VLUN_DETACHING);
    VHBA_EXT_PutVlun(pstExtVlun);
    while (MPI_AtomicRead(&pstExtVlun->stRefCnt) != 0) {
        MPI_Sleep(VHBA_DETACH_WAIT_MS);
    }
    if (VHBA_Base(VHBA_BASE_HANDLE_DETACH, &stParam) != MPI_RET_OK) {
        // The device is still there, so the base lock is undone and the state set back to
        // attached. Lookups find the record again and the detach can be tried once more.
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "detach vhba vlun{%u} failed.", pstVLun->uiVLunId);
        (void)VHBA_Base(VHBA_BASE_HANDLE_UNLOCK_FOR_DETACH, &stParam);
        MPI_AtomicSet(&pstExtVlun->stState, VHBA_EXT_VLUN_ATTACHED);
        return MPI_RET_FAIL;
    }
    // The record must be off the list and out of the index before its memory is freed, or a lookup
    // could still reach it.
    VHBA_ListRemove(pstExtVlun);
    VHBA_FreeExtVlun(pstExtVlun);
    return MPI_RET_OK;
}

// This layer keeps nothing of its own in a vlun manager command at construction, so there is
// nothing that could fail here or need undoing in the destructor.
MPI_RESULT_E VHBA_EXT_VlunHookCmdConstructor(VLM_VLUN_T *pstVLun, VLM_CMD_T *pstCmd)
{
    (void)pstVLun;
    (void)pstCmd;
    return MPI_RET_OK;
}

void VHBA_EXT_VlunHookCmdDestructor(VLM_VLUN_T *pstVLun, VLM_CMD_T *pstCmd)
{
    (void)pstVLun;
    (void)pstCmd;
}

MPI_RESULT_E VHBA_EXT_VlunHookResetCapacity(VLM_VLUN_T *pstVLun, uint64_t ullSectors)
{
    if (pstVLun == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "vlm vlun is null.");
        return MPI_RET_FAIL;
    }
    VHBA_EXT_VLUN_T *pstExtVlun = VHBA_FindByVLun(pstVLun);
    if (pstExtVlun == nullptr) {
        VHBA_LogNoRecord(KLS_LOG_ERROR, pstVLun->uiVLunId);
        return MPI_RET_OK;
    }
    VHBA_BASE_VLUN_PARAM_T stParam;
    VHBA_FillBaseParam(&stParam, pstExtVlun->aucSn);
    stParam.ullCapacity = ullSectors;
    // The parameter holds its own copy of the serial, so the record is no longer needed and its
    // reference is not kept across the base call. The base result goes back to the caller
    // unchanged.
    VHBA_EXT_PutVlun(pstExtVlun);
    return static_cast<MPI_RESULT_E>(VHBA_Base(VHBA_BASE_HANDLE_RESET_CAPACITY, &stParam));
}

// A missing record gives MPI_RET_OVER_MAX here, whereas the detach and capacity hooks answer
// MPI_RET_OK in that case.
static MPI_RESULT_E VHBA_EXT_SetVlunBusy(VLM_VLUN_T *pstVLun)
{
    VHBA_EXT_VLUN_T *pstExtVlun = VHBA_FindByVLun(pstVLun);
    if (pstExtVlun == nullptr) {
        VHBA_LogNoRecord(KLS_LOG_ERROR, pstVLun->uiVLunId);
        return MPI_RET_OVER_MAX;
    }
    // The release store makes the writes done before it visible to a reader that loads the flag
    // with acquire order. Nothing in this source file clears the flag after attach.
    __atomic_store_n(&pstExtVlun->ucCheckBusy, 1, __ATOMIC_RELEASE);
    VHBA_EXT_PutVlun(pstExtVlun);
    return MPI_RET_OK;
}

// Refreshes the vlun's id first, so that the comparison below sees the current value. A missing
// record only causes a warning: the base update still runs, with the serial taken from the vlun
// itself.
static MPI_RESULT_E VHBA_EXT_VlunSyncDiskAttr(VLM_VLUN_T *pstVLun)
{
    INTF_VLM_VlunUpdatePLunId(pstVLun);
    VHBA_EXT_VLUN_T *pstExtVlun = VHBA_FindByVLun(pstVLun);
    if (pstExtVlun == nullptr) {
        VHBA_LogNoRecord(KLS_LOG_WARN, pstVLun->uiVLunId);
    } else {
        // Only the low half takes part: an id of 0x100000005 becomes 5 and counts as no change if
        // the record already holds 5.
        uint32_t uiNsid = static_cast<uint32_t>(pstVLun->ullPLunId);
        if (pstExtVlun->uiNsid != uiNsid) {
            KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO, "update vlun{%u} nsid {%u} to {%u}.",
                    pstVLun->uiVLunId, pstExtVlun->uiNsid, uiNsid);
            pstExtVlun->uiNsid = uiNsid;
        }
        VHBA_EXT_PutVlun(pstExtVlun);
    }
    VHBA_BASE_VLUN_PARAM_T stParam;
    VHBA_FillBaseParam(&stParam, pstVLun->aucSn);
    return static_cast<MPI_RESULT_E>(VHBA_Base(VHBA_BASE_HANDLE_UPDATE_VLUN_INFO, &stParam));
}

MPI_RESULT_E VHBA_EXT_VlunHookExecuteForVLun(uint64_t ullVLun, uint32_t uiOp, uint64_t ullArg)
{
    (void)ullArg;
    // The hook passes the vlun pointer as a plain 64-bit integer. An operation not listed below
    // gives MPI_RET_NOTHING_DONE, which the caller can tell apart from a failure.
    auto *pstVLun = reinterpret_cast<VLM_VLUN_T *>(ullVLun);
    if (pstVLun == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    switch (uiOp) {
        case VHBA_EXT_OP_SYNC_DISK_ATTR:
            return VHBA_EXT_VlunSyncDiskAttr(pstVLun);
        case VHBA_EXT_OP_SET_BUSY:
            return VHBA_EXT_SetVlunBusy(pstVLun);
        default:
            return MPI_RET_NOTHING_DONE;
    }
}

/* ---- Queue attributes and information update ---- */

namespace {

// One queue flag and the way its combined value is applied; uiFlag is a bit number, not a mask.
struct VHBA_QUEUE_FLAG_ROW_T {
    unsigned int uiFlag;
    void (*pfnApply)(kh::RequestQueue *pstQueue, unsigned int uiFlag, bool bSet);
};

void VHBA_FlagSetOrClear(kh::RequestQueue *pstQueue, unsigned int uiFlag, bool bSet)
{
    if (bSet) {
        kh::blk_queue_flag_set(uiFlag, pstQueue);
    } else {
        kh::blk_queue_flag_clear(uiFlag, pstQueue);
    }
}

// When discard is off the limits are zeroed together with the flag, so the queue does not go on
// announcing discard sizes. When it is on, the limits merged from the paths stay as they are.
void VHBA_FlagDiscard(kh::RequestQueue *pstQueue, unsigned int uiFlag, bool bSet)
{
    VHBA_FlagSetOrClear(pstQueue, uiFlag, bSet);
    if (!bSet) {
        pstQueue->limits.max_discard_sectors = 0;
        pstQueue->limits.max_hw_discard_sectors = 0;
        pstQueue->limits.discard_granularity = 0;
        pstQueue->limits.discard_alignment = 0;
    }
}

// For a flag that may be taken away but must not be switched on from here: a queue that has it off
// keeps it off even when the combined value is set.
void VHBA_FlagClearOnly(kh::RequestQueue *pstQueue, unsigned int uiFlag, bool bSet)
{
    if (!bSet) {
        kh::blk_queue_flag_clear(uiFlag, pstQueue);
    }
}

constexpr unsigned int VHBA_QUEUE_FLAG_DAX = 23;

const VHBA_QUEUE_FLAG_ROW_T g_extVhbaSyncQueueFlag[] = {
    {kh::QUEUE_FLAG_DISCARD, VHBA_FlagDiscard},       {kh::QUEUE_FLAG_NONROT, VHBA_FlagSetOrClear},
    {kh::QUEUE_FLAG_NO_SG_MERGE, VHBA_FlagSetOrClear}, {kh::QUEUE_FLAG_ADD_RANDOM, VHBA_FlagClearOnly},
    {kh::QUEUE_FLAG_SECERASE, VHBA_FlagSetOrClear},    {VHBA_QUEUE_FLAG_DAX, VHBA_FlagSetOrClear},
};

// Combines the physical queues' limits and flags into the virtual queue.
void VHBA_EXT_SyncQueueAttribute(VLM_VLUN_T *pstVLun, kh::RequestQueue *pstQueue, uint8_t ucProtocol)
{
    // The paths are merged into a local copy that starts from the queue's present limits, and the
    // queue receives the finished result in one assignment.
    kh::QueueLimits stLimits = pstQueue->limits;
    INTF_VLM_ExecuteForEachDevice(pstVLun, reinterpret_cast<VLM_PATH_ROUTINE_T>(INTF_PIA_SyncPhyDevLimits),
                                  &stLimits);
    pstQueue->limits = stLimits;
    // Starting value handed to each path's routine. The four flags named here begin set;
    // NO_SG_MERGE and ADD_RANDOM begin clear. If no path changes anything, NONROT, DISCARD,
    // SECERASE and DAX are set on the queue and the other two are cleared.
    unsigned long ulFlags = (1ul << kh::QUEUE_FLAG_NONROT) | (1ul << kh::QUEUE_FLAG_DISCARD) |
                            (1ul << kh::QUEUE_FLAG_SECERASE) | (1ul << VHBA_QUEUE_FLAG_DAX);
    INTF_VLM_ExecuteForEachDevice(pstVLun, reinterpret_cast<VLM_PATH_ROUTINE_T>(INTF_PIA_SyncPhyDevQueueFlag),
                                  &ulFlags);
    for (const VHBA_QUEUE_FLAG_ROW_T &stRow : g_extVhbaSyncQueueFlag) {
        stRow.pfnApply(pstQueue, stRow.uiFlag, (ulFlags & (1ul << stRow.uiFlag)) != 0);
    }
    // Runs last so that the protocol's own settings are applied on top of the merged limits,
    // including discard limits the loop above may have zeroed.
    VHBA_ExtProtocolSetQueueAttribute(ucProtocol, &pstQueue->limits);
}

}  // namespace

void INTF_VHBA_ExtUpdateVlunInfo(void *pExtVlun)
{
    // Takes no reference on the record, so the caller must keep it alive throughout the call. The
    // vlun is looked up again by id, and without it neither the name nor the queue is touched.
    auto *pstExtVlun = static_cast<VHBA_EXT_VLUN_T *>(pExtVlun);
    if (pstExtVlun == nullptr) {
        return;
    }
    MPI_REF_T stRef{};
    VLM_VLUN_T *pstVLun = INTF_VLM_VLunLookup(pstExtVlun->uiVLunId, &stRef);
    if (pstVLun == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_WARN, "Vlm vlun not found, update vlun{%s} disk name fail.",
                pstExtVlun->aucSn);
        return;
    }
    INTF_VLM_SetDeviceNameForDisk(pstExtVlun->aucAlias, pstVLun);
    auto *pstBase = static_cast<VHBA_BASE_VLUN_T *>(pstExtVlun->pBaseVlun);
    if (pstBase != nullptr && pstBase->pstQueue != nullptr && pstExtVlun->pstQueueOps != nullptr) {
        // Limits and flags are changed while the queue is stopped, so that no request is
        // dispatched against half-updated values. The start call below must follow on every way
        // out, or I/O on this disk would stay halted.
        pstExtVlun->pstQueueOps->pfnStopQueue(pstExtVlun);
        VHBA_EXT_SyncQueueAttribute(pstVLun, pstBase->pstQueue, pstExtVlun->ucProtocol);
        pstExtVlun->pstQueueOps->pfnStartQueue(pstExtVlun);
    }
    KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_DEBUG, "vlun{%s} update vlun info.", pstExtVlun->aucSn);
    // A successful INTF_VLM_VLunLookup is paired with two releases, the vlun's own and the one for
    // the reference item in stRef. Every user of that lookup in this source file does both.
    INTF_VLM_VLunDeference(pstVLun);
    MPI_Ref_PutItem(stRef.uiSno);
}

/* ---- Deletion and restoration ---- */

static MPI_RESULT_E VHBA_EXT_DeleteBlkDevice(VHBA_EXT_VLUN_T *pstExtVlun)
{
    // Removes only the block device. The record stays listed and attached, which is what lets a
    // later restore request find it. The caller holds a reference on the record.
    MPI_REF_T stRef{};
    VLM_VLUN_T *pstVLun = INTF_VLM_VLunLookup(pstExtVlun->uiVLunId, &stRef);
    if (pstVLun == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_WARN, "Vlm vlun not found, update vlun{%s} disk name fail.",
                pstExtVlun->aucSn);
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E eRet = MPI_RET_OK;
    VHBA_BASE_VLUN_PARAM_T stParam;
    VHBA_FillBaseParam(&stParam, pstExtVlun->aucSn);
    if (VHBA_Base(VHBA_BASE_HANDLE_LOCK_FOR_DETACH, &stParam) != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "open count is not zore in detach vlun{%s}.",
                pstExtVlun->aucSn);
        eRet = MPI_RET_FAIL;
    } else if (VHBA_Base(VHBA_BASE_HANDLE_DELETE_BLKDEV, &stParam) == MPI_RET_OK) {
        // Replaces the old device name in the record and, through the next call, in the vlun
        // manager, so that neither goes on reporting a device that no longer exists. Restore
        // writes the new alias over it.
        std::strcpy(pstExtVlun->aucAlias, "deleted");
        INTF_VLM_SetDeviceNameForDisk(pstExtVlun->aucAlias, pstVLun);
        INTF_VLM_VLunTurnoffHoldIo(pstVLun);
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO, "delete vlun{%s} success.", pstExtVlun->aucSn);
    } else {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "detach vhba vlun{%u} failed.", pstExtVlun->uiVLunId);
        (void)VHBA_Base(VHBA_BASE_HANDLE_UNLOCK_FOR_DETACH, &stParam);
        eRet = MPI_RET_FAIL;
    }
    INTF_VLM_VLunDeference(pstVLun);
    MPI_Ref_PutItem(stRef.uiSno);
    return eRet;
}

static MPI_RESULT_E VHBA_EXT_RestoreBlkDevice(VHBA_EXT_VLUN_T *pstExtVlun)
{
    MPI_REF_T stRef{};
    VLM_VLUN_T *pstVLun = INTF_VLM_VLunLookup(pstExtVlun->uiVLunId, &stRef);
    if (pstVLun == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_WARN, "Vlm vlun not found, update vlun{%s} disk name fail.",
                pstExtVlun->aucSn);
        return MPI_RET_FAIL;
    }
    // Done before the parameter is filled, so the restored device gets the present size and not
    // the one from before the deletion.
    INTF_VLM_VlunUpdateCapacity(pstVLun);
    VHBA_BASE_VLUN_PARAM_T stParam;
    VHBA_FillAttachParam(pstVLun, pstExtVlun, &stParam);
    // The values just detected from the paths are overridden with those of the record, because its
    // queue operations and pstMqSetup outlived the deletion and belong to the original type.
    stParam.ucProtocol = pstExtVlun->ucProtocol;
    stParam.uiQueueType = pstExtVlun->uiQueueType;
    int32_t iRet = VHBA_Base(VHBA_BASE_HANDLE_RESTORE, &stParam);
    MPI_RESULT_E eRet = MPI_RET_OK;
    if (iRet == MPI_RET_OK) {
        // The base pointer and alias are taken over before the information update below, which
        // needs both to name the disk and synchronise its queue.
        pstExtVlun->pBaseVlun = stParam.pBaseVlun;
        std::memcpy(pstExtVlun->aucAlias, stParam.aucAlias, VHBA_ALIAS_LEN);
        pstExtVlun->aucAlias[VHBA_ALIAS_LEN - 1] = '\0';
        INTF_VLM_VLunTurnOnHoldIo(pstVLun);
        (void)VHBA_Base(VHBA_BASE_HANDLE_UPDATE_VLUN_INFO, &stParam);
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO, "restore vlun{%s} success.", pstExtVlun->aucSn);
    } else {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO, "restore vlun{%s} fail with ret{%d}.", pstExtVlun->aucSn,
                iRet);
        eRet = MPI_RET_FAIL;
    }
    INTF_VLM_VLunDeference(pstVLun);
    MPI_Ref_PutItem(stRef.uiSno);
    return eRet;
}

namespace {

// Works on a snapshot, because deleting or restoring calls into the base module and cannot run
// under the spinlock. One failing disk does not stop the rest. With five disks, two failures give
// MPI_RET_PARTIAL_FAIL and five give MPI_RET_FAIL; no disk at all gives MPI_RET_NOT_EXIST.
MPI_RESULT_E VHBA_EXT_ForAll(bool bDelete)
{
    auto **ppstAll = static_cast<VHBA_EXT_VLUN_T **>(
        MPI_MemAlloc(sizeof(VHBA_EXT_VLUN_T *) * VHBA_MAX_VLUNS, kh::GFP_KERNEL));
    if (ppstAll == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "%s.",
                bDelete ? "Allocate memory failed" : "Allocate memory for all vlunInfo fail");
        return MPI_RET_FAIL;
    }
    uint32_t uiCount = VHBA_EXT_LookUpAllVluns(ppstAll, VHBA_MAX_VLUNS);
    MPI_RESULT_E eRet = MPI_RET_OK;
    if (uiCount == 0) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO, "%s.",
                bDelete ? "Do not find any vhba vlun needed to delete" : "Do not find any vhba vlun needed to remuse");
        eRet = MPI_RET_NOT_EXIST;
    } else {
        uint32_t uiFailed = 0;
        for (uint32_t i = 0; i < uiCount; ++i) {
            MPI_RESULT_E eOne = bDelete ? VHBA_EXT_DeleteBlkDevice(ppstAll[i]) : VHBA_EXT_RestoreBlkDevice(ppstAll[i]);
            uiFailed += eOne != MPI_RET_OK ? 1 : 0;
            // Given back right after its own disk is handled, so a detach of that disk need not
            // wait for the remaining ones.
            VHBA_EXT_PutVlun(ppstAll[i]);
        }
        if (uiFailed == uiCount) {
            KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_WARN,
                    bDelete ? "All %u needed vhba vlun fail to delete." : "All %u needed vhba vlun fail to remuse.",
                    uiFailed);
            eRet = MPI_RET_FAIL;
        } else if (uiFailed > 0) {
            KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_WARN,
                    bDelete ? "%u vhba vlun fail to delete." : "%u vhba vlun fail to remuse.", uiFailed);
            eRet = MPI_RET_PARTIAL_FAIL;
        }
    }
    MPI_MemFree(ppstAll, sizeof(VHBA_EXT_VLUN_T *) * VHBA_MAX_VLUNS);
    return eRet;
}

// bById only selects how the key is printed, but it must match pfnCmp: with true the key is read
// as a uint32_t, with false as a terminated string.
MPI_RESULT_E VHBA_EXT_ForOne(bool bDelete, const void *pKey,
                             bool (*pfnCmp)(const VHBA_EXT_VLUN_T *pstExtVlun, const void *pKey), bool bById)
{
    VHBA_EXT_VLUN_T *pstExtVlun = VHBA_EXT_LookupVlunByCmp(pKey, pfnCmp);
    if (pstExtVlun == nullptr) {
        if (bById) {
            KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "find no vhba vlun by vlun{%u}.",
                    *static_cast<const uint32_t *>(pKey));
        } else {
            KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "find no vhba vlun by vlun{%s}.",
                    VX_ESC(static_cast<const char *>(pKey)));
        }
        return MPI_RET_NOT_EXIST;
    }
    MPI_RESULT_E eRet = bDelete ? VHBA_EXT_DeleteBlkDevice(pstExtVlun) : VHBA_EXT_RestoreBlkDevice(pstExtVlun);
    VHBA_EXT_PutVlun(pstExtVlun);
    return eRet;
}

}  // namespace

MPI_RESULT_E VHBA_EXT_IoctlVlunDevCtl(void *pRecord)
{
    auto *pstRec = static_cast<VXIOC_DATA_VLUN_DEV_CTL_ST *>(pRecord);
    if (pstRec == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    // Only these operations read acText. They compare and print it as a C string, so text that
    // fills its field without a terminator is refused below. The id operations ignore the field
    // whatever it holds.
    bool bText = pstRec->iOp == VXIOC_VLUN_DEV_DELETE_BY_SN || pstRec->iOp == VXIOC_VLUN_DEV_DELETE_BY_NAME ||
                 pstRec->iOp == VXIOC_VLUN_DEV_RESTORE_BY_SN;
    // The text is read only within its field.
    if (bText && strnlen(pstRec->acText, VXIOC_VLUN_DEV_TEXT_LEN) == VXIOC_VLUN_DEV_TEXT_LEN) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "Invalid parameter text of op (%d).", pstRec->iOp);
        return MPI_RET_INVALID_PARAM;
    }
    MPI_RESULT_E eRet;
    switch (pstRec->iOp) {
        case VXIOC_VLUN_DEV_DELETE_ALL:
            eRet = VHBA_EXT_ForAll(true);
            break;
        case VXIOC_VLUN_DEV_DELETE_BY_ID:
            eRet = VHBA_EXT_ForOne(true, &pstRec->uiVLunId, VHBA_EXT_CmpVlmVlunId, true);
            break;
        case VXIOC_VLUN_DEV_DELETE_BY_SN:
            eRet = VHBA_EXT_ForOne(true, pstRec->acText, VHBA_EXT_CmpVlunSn, false);
            break;
        case VXIOC_VLUN_DEV_DELETE_BY_NAME:
            eRet = VHBA_EXT_ForOne(true, pstRec->acText, VHBA_EXT_CmpVlunName, false);
            break;
        case VXIOC_VLUN_DEV_RESTORE_ALL:
            eRet = VHBA_EXT_ForAll(false);
            break;
        case VXIOC_VLUN_DEV_RESTORE_BY_ID:
            eRet = VHBA_EXT_ForOne(false, &pstRec->uiVLunId, VHBA_EXT_CmpVlmVlunId, true);
            break;
        case VXIOC_VLUN_DEV_RESTORE_BY_SN:
            eRet = VHBA_EXT_ForOne(false, pstRec->acText, VHBA_EXT_CmpVlunSn, false);
            break;
        default:
            KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "Invalid parameter op (%d).", pstRec->iOp);
            // Returns before iResult is written, so the record keeps whatever the requester had
            // put there.
            return MPI_RET_INVALID_PARAM;
    }
    // Two results are kept apart: iResult says how the operation went, while the return value only
    // says that the request was understood. A failed deletion therefore still returns MPI_RET_OK.
    pstRec->iResult = eRet;
    return MPI_RET_OK;
}

/* ---- Online upgrade ---- */

MPI_RESULT_E INTF_VHBA_ExtGetAllPathInfo(uint64_t *pullCounters)
{
    if (pullCounters == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    // Positions in the caller's array, so their order is part of the interface. The highest one
    // used is 6, which means the array needs at least seven counters.
    enum { TOTAL_GOOD, TOTAL_FAIL, TOTAL_DEGRADE, TOTAL, GOOD_VLUN, REMOVED_VLUN, REMOVING_VLUN };
    // Cleared before anything can fail, so a caller that gets MPI_RET_FAIL finds zeros and not old
    // numbers.
    std::memset(pullCounters, 0, OU_PATH_INFO_COUNTERS * sizeof(uint64_t));
    auto **ppstAll = static_cast<VHBA_EXT_VLUN_T **>(
        MPI_MemAlloc(sizeof(VHBA_EXT_VLUN_T *) * VHBA_MAX_VLUNS, kh::GFP_KERNEL));
    if (ppstAll == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "%s.", "Allocate memory for lookuping all Vluninfo fail");
        return MPI_RET_FAIL;
    }
    uint32_t uiCount = VHBA_EXT_LookUpAllVluns(ppstAll, VHBA_MAX_VLUNS);
    for (uint32_t i = 0; i < uiCount; ++i) {
        VLM_VLUN_T *pstVLun = VLM_GetVLMVLunsById(ppstAll[i]->uiVLunId);
        int32_t iState = pstVLun != nullptr ? MPI_AtomicRead(&pstVLun->stState) : VLUN_REMOVED;
        // Entry 1 is added to the good paths, 2 to the degraded and 3 to the failed ones; entry 0
        // goes only into the total. Counts of 1, 4, 2 and 1 add 4 good, 2 degraded, 1 failed and 8
        // in total.
        uint64_t aullC[4] = {0, 0, 0, 0};
        if (pstVLun == nullptr) {
            pullCounters[REMOVED_VLUN]++;
        } else if (iState == VLUN_REMOVING || iState == VLUN_REMOVED ||
                   INTF_VLM_GetVLunPathCount(ppstAll[i]->uiVLunId, &aullC[0], &aullC[1], &aullC[2], &aullC[3]) !=
                       MPI_RET_OK ||
                   aullC[0] + aullC[1] + aullC[2] + aullC[3] == 0) {
            // This branch also takes a vlun that is still found but in state VLUN_REMOVED, one
            // whose path counts cannot be read and one without paths. None of them adds to the
            // path totals.
            KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO, "VLun is Removing.");
            pullCounters[REMOVING_VLUN]++;
        } else {
            pullCounters[GOOD_VLUN]++;
            pullCounters[TOTAL_GOOD] += aullC[1];
            pullCounters[TOTAL_DEGRADE] += aullC[2];
            pullCounters[TOTAL_FAIL] += aullC[3];
            pullCounters[TOTAL] += aullC[0] + aullC[1] + aullC[2] + aullC[3];
        }
        VHBA_EXT_PutVlun(ppstAll[i]);
    }
    MPI_MemFree(ppstAll, sizeof(VHBA_EXT_VLUN_T *) * VHBA_MAX_VLUNS);
    int32_t iMod = static_cast<int32_t>(INTF_SHELL_EXT_GetWorkIndex());
    KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO,
            "mod{%d},GoodVlunCount={%lu},RemovedVlunCount={%lu},RemovingVlunCount={%lu}", iMod,
            static_cast<unsigned long>(pullCounters[GOOD_VLUN]), static_cast<unsigned long>(pullCounters[REMOVED_VLUN]),
            static_cast<unsigned long>(pullCounters[REMOVING_VLUN]));
    KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO,
            "mod{%d},TotalFailCnt={%lu},TotalGoodCnt={%lu},TotalDegradeCnt={%lu},TotalCnt={%lu}", iMod,
            static_cast<unsigned long>(pullCounters[TOTAL_FAIL]), static_cast<unsigned long>(pullCounters[TOTAL_GOOD]),
            static_cast<unsigned long>(pullCounters[TOTAL_DEGRADE]), static_cast<unsigned long>(pullCounters[TOTAL]));
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_VHBA_ExtPreModGetSyncData(const char *pcSerial, uint32_t uiSize, void *pBuffer)
{
    // The size must match exactly because the buffer is later filled as an
    // LPM_DISK_CLUSTER_DATA_T, with no further length passed along.
    if (uiSize != VHBA_SYNC_DATA_LEN || pBuffer == nullptr || pcSerial == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    char acSn[VHBA_SERIAL_LEN] = {0};
    std::snprintf(acSn, sizeof(acSn), "%.32s", pcSerial);
    VHBA_EXT_VLUN_T *pstExtVlun = VHBA_EXT_LookupVlunByCmp(acSn, VHBA_EXT_CmpVlunSn);
    if (pstExtVlun == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "find no vhba vlun by vlun{%s}.", acSn);
        return MPI_RET_FAIL;
    }
    MPI_REF_T stRef{};
    VLM_VLUN_T *pstVLun = INTF_VLM_VLunLookup(pstExtVlun->uiVLunId, &stRef);
    // Only the vlun id was needed from the record. The vlun now has a reference of its own, so the
    // record's can go before the result is checked, which covers both ways out.
    VHBA_EXT_PutVlun(pstExtVlun);
    if (pstVLun == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO, "lookup vlun fail");
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E eRet = INTF_VLM_GetVLunClusterData(pstVLun, static_cast<LPM_DISK_CLUSTER_DATA_T *>(pBuffer));
    INTF_VLM_VLunDeference(pstVLun);
    MPI_Ref_PutItem(stRef.uiSno);
    return eRet;
}

MPI_RESULT_E INTF_VHBA_ExtPostModStartSyncData()
{
    // For each attached disk, fetches the cluster data by serial and stores it in the vlun. The
    // first failure ends the exchange; disks handled before it keep the data they were given.
    // Without disks the result is MPI_RET_OK.
    auto **ppstAll = static_cast<VHBA_EXT_VLUN_T **>(
        MPI_MemAlloc(sizeof(VHBA_EXT_VLUN_T *) * VHBA_MAX_VLUNS, kh::GFP_KERNEL));
    if (ppstAll == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "%s.", "Allocate memory for lookuping all Vluninfo fail");
        return MPI_RET_FAIL;
    }
    uint32_t uiCount = VHBA_EXT_LookUpAllVluns(ppstAll, VHBA_MAX_VLUNS);
    MPI_RESULT_E eRet = MPI_RET_OK;
    uint32_t i = 0;
    for (; i < uiCount && eRet == MPI_RET_OK; ++i) {
        uint8_t aucData[VHBA_SYNC_DATA_LEN] = {0};
        if (INTF_OU_PlusGetPreModSyncData(ppstAll[i]->aucSn, VHBA_SYNC_DATA_LEN, aucData) != MPI_RET_OK) {
            KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO, "Get sync cluster data fail");
            eRet = MPI_RET_FAIL;
        } else {
            MPI_REF_T stRef{};
            VLM_VLUN_T *pstVLun = INTF_VLM_VLunLookup(ppstAll[i]->uiVLunId, &stRef);
            if (pstVLun == nullptr) {
                KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO, "Get sync vlun fail");
                eRet = MPI_RET_FAIL;
            } else {
                if (INTF_VLM_SetVLunClusterData(pstVLun, reinterpret_cast<LPM_DISK_CLUSTER_DATA_T *>(aucData)) !=
                    MPI_RET_OK) {
                    KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO, "Set disk cluster data fail");
                    eRet = MPI_RET_FAIL;
                }
                INTF_VLM_VLunDeference(pstVLun);
                MPI_Ref_PutItem(stRef.uiSno);
            }
        }
        // Reached on success and failure alike, so the disk that failed has its reference given
        // back here and not in the clean-up loop.
        VHBA_EXT_PutVlun(ppstAll[i]);
    }
    if (eRet != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO, "Get sync cluster data fail");
        // The index has already moved past the failed disk. With four disks and a failure at index
        // 1, the main loop gave back 0 and 1 and stopped with i at 2, so this loop gives back 2
        // and 3. Starting elsewhere would release a reference twice or leave one behind.
        for (; i < uiCount; ++i) {
            VHBA_EXT_PutVlun(ppstAll[i]);
        }
    }
    MPI_MemFree(ppstAll, sizeof(VHBA_EXT_VLUN_T *) * VHBA_MAX_VLUNS);
    return eRet;
}
