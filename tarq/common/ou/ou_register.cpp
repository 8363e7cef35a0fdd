// Registration of driver modules into the two slots, their online-upgrade routines, the count of
// calls in flight per slot, and the online-upgrade routines the base module exports.
#include <cstring>
#include <thread>

#include "khost/log.h"
#include "khost/module.h"
#include "mpi_percpu.h"
#include "ou_internal.h"
#include "ou_slot.h"
#include "ou_work_call.h"
#include "pia_base.h"
#include "shell_base_adapt.h"
#include "vhba_base.h"

// The routine pointers are atomic and are tested without the lock; null means that the slot lacks
// the routine. The module name is plain memory and needs g_ouModCountLock.
OU_EXT_MOD_FUNC_T g_ouExtModFunc[OU_EXT_MOD_COUNT];

namespace {

// Under g_ouModCountLock: the number of registered drivers and which slots they hold.
int32_t g_ouModCount = 0;
// Stays true after the routine pointers are cleared, until the last call has left the driver. A
// slot with null routines is therefore not necessarily free.
bool g_ouSlotUsed[OU_EXT_MOD_COUNT];

// Every I/O enters and leaves a slot: counted per processor.
MPI_PERCPU_COUNT_T g_ouSlotCalls[OU_EXT_MOD_COUNT];

// OU_WaitSlotIdle yields for its first 999 rounds, which covers short calls, and from round 1000
// on sleeps 10 ms per round so that a long call does not keep a processor busy.
constexpr uint32_t OU_IDLE_YIELDS = 1000;
constexpr uint32_t OU_IDLE_SLEEP_MS = 10;

// Chooses the slot of a registering driver and takes it, or refuses.
MPI_RESULT_E OU_ExtModGetIndex(const char *pcModName, uint32_t *puiIndex)
{
    // Count, state and index are read in one hold of the lock, the same one
    // OU_IocStartOnlineUpgrade holds while it sets them, so a half-started upgrade is not seen.
    MPI_SpinLockEnter(&g_ouModCountLock);
    const int32_t iCount = g_ouModCount;
    const uint32_t uiState = g_ouState.load();
    // Two drivers fill both slots, whatever the state.
    if (iCount > 1) {
        MPI_SpinLockLeave(&g_ouModCountLock);
        kh::printk(kh::KERN_ERR, "GetExtModIndex fail because count = %d", iCount);
        return MPI_RET_FAIL;
    }
    // A second driver is admitted only after an upgrade has been started; until then the one at
    // work stays alone.
    if (uiState == OU_STATE_NORMAL && iCount == 1) {
        MPI_SpinLockLeave(&g_ouModCountLock);
        kh::printk(kh::KERN_ERR, "GetExtModIndex fail because current state normal count = %d",
                   iCount);
        return MPI_RET_FAIL;
    }
    bool bOk = false;
    bool bInUse = false;
    uint32_t uiIndex = 0;
    // A normal start fills the working slot, an upgrade the post-upgrade slot. Every other state
    // leaves bOk false, so a driver that comes after the rebuild has begun is refused.
    if (uiState == OU_STATE_NORMAL) {
        uiIndex = g_ouWorkModIndex.load();
        bOk = true;
    } else if (uiState == OU_STATE_BEGIN) {
        uiIndex = g_ouPostUpgradeIndex.load();
        bOk = true;
    }
    // A driver never takes a slot another driver still holds.
    if (bOk && (!INTF_OU_IsValidExtModIndex(uiIndex) || g_ouSlotUsed[uiIndex])) {
        bOk = false;
        bInUse = true;
    }
    if (bOk) {
        // The slot is claimed in the same hold that found it free, so two drivers registering
        // together cannot both get it.
        g_ouSlotUsed[uiIndex] = true;
        ++g_ouModCount;
        memset(g_ouExtModFunc[uiIndex].acModName, 0, OU_EXT_MOD_NAME_LEN);
        // One byte less than the field is copied, so the zero from the memset stays as the
        // terminator. The caller must supply that many readable bytes, whatever the length of the
        // name.
        memcpy(g_ouExtModFunc[uiIndex].acModName, pcModName, OU_EXT_MOD_NAME_LEN - 1);
    }
    MPI_SpinLockLeave(&g_ouModCountLock);

    // The messages wait until the lock is released; bInUse keeps the reason of the refusal for
    // them.
    if (bInUse) {
        kh::printk(kh::KERN_ERR, "GetExtModIndex fail because index %u is in use", uiIndex);
    } else if (!bOk) {
        kh::printk(kh::KERN_ERR, "GetExtModIndex fail because current state  = {%s}",
                   OU_StateName(uiState));
    }
    kh::printk(kh::KERN_INFO, "GetExtModIndex {%s},index =%d", bOk ? "sucess" : "fail",
               static_cast<int>(uiIndex));
    if (bOk) {
        *puiIndex = uiIndex;
    }
    return bOk ? MPI_RET_OK : MPI_RET_FAIL;
}

// Leaves the name alone: during an unregistration it remains until the slot is freed under the
// lock.
void OU_ClearExtModFunc(uint32_t uiIndex)
{
    OU_EXT_MOD_FUNC_T &stSlot = g_ouExtModFunc[uiIndex];
    stSlot.pfnClearAllPath.store(nullptr);
    stSlot.pfnPostModStartSyncData.store(nullptr);
    stSlot.pfnCheckIoZero.store(nullptr);
    stSlot.pfnPreModProcessBarrierList.store(nullptr);
    stSlot.pfnGetAllPathInfo.store(nullptr);
    stSlot.pfnPreModGetSyncData.store(nullptr);
    stSlot.pfnPostModFlushBarrierList.store(nullptr);
}

// Returns once no call of the base module is inside the slot's driver any more.
void OU_WaitSlotIdle(uint32_t uiIndex)
{
    // The routines must have been withdrawn before this wait, or new calls could keep the counts
    // above zero. It sleeps and has no time limit, so it must not run under a spinlock.
    uint32_t uiRounds = 0;
    while (OU_SlotCallCount(uiIndex) != 0 || INTF_PIA_BaseGetCallFuncCount(uiIndex) != 0) {
        if (++uiRounds < OU_IDLE_YIELDS) {
            std::this_thread::yield();
        } else {
            MPI_Sleep(OU_IDLE_SLEEP_MS);
        }
    }
}

MPI_RESULT_E INTF_OU_ExtModIntfFuncRegister(const OU_BASE_INTF_FUNC_T *pstOuFunc,
                                            const SHELL_BASE_INTF_FUNC_T *pstShellFunc,
                                            const PIA_BASE_INTF_FUNC_T *pstPiaFunc,
                                            const VHBA_BASE_INTF_FUNC_T *pstVhbaFunc,
                                            uint32_t *puiIndex)
{
    // All pointers are checked before a slot is taken, so this refusal has nothing to undo.
    if (pstOuFunc == nullptr || pstShellFunc == nullptr || pstPiaFunc == nullptr ||
        pstVhbaFunc == nullptr || puiIndex == nullptr) {
        kh::printk(kh::KERN_ERR, "register ext module with a missing record.");
        return MPI_RET_FAIL;
    }
    // The driver may have built the records on its stack: everything is copied.
    char acName[OU_EXT_MOD_NAME_LEN] = {};
    // The zeroed buffer and the shorter copy end the name even if the driver filled its whole
    // field.
    memcpy(acName, pstOuFunc->acModName, OU_EXT_MOD_NAME_LEN - 1);
    uint32_t uiIndex = 0;
    if (OU_ExtModGetIndex(acName, &uiIndex) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    OU_EXT_MOD_FUNC_T &stSlot = g_ouExtModFunc[uiIndex];
    // The slot is already claimed but its routines appear one at a time. A sub-command arriving in
    // between finds null for the missing ones and is refused as for an empty slot.
    stSlot.pfnClearAllPath.store(pstOuFunc->pfnClearAllPath);
    stSlot.pfnPostModStartSyncData.store(pstOuFunc->pfnPostModStartSyncData);
    stSlot.pfnCheckIoZero.store(pstOuFunc->pfnCheckIoZero);
    stSlot.pfnPreModProcessBarrierList.store(pstOuFunc->pfnPreModProcessBarrierList);
    stSlot.pfnGetAllPathInfo.store(pstOuFunc->pfnGetAllPathInfo);
    stSlot.pfnPreModGetSyncData.store(pstOuFunc->pfnPreModGetSyncData);
    stSlot.pfnPostModFlushBarrierList.store(pstOuFunc->pfnPostModFlushBarrierList);
    kh::printk(kh::KERN_INFO, "ExtModIndex {%d} register OU interface functions.",
               static_cast<int>(uiIndex));

    INTF_SHELL_BaseAdptExtModIntfFuncRegister(uiIndex, pstShellFunc);
    INTF_PIA_BaseAdptExtModIntfFuncRegister(uiIndex, pstPiaFunc);
    INTF_VHBA_BaseAdptExtModIntfFuncRegister(uiIndex, pstVhbaFunc);
    *puiIndex = uiIndex;
    // The driver has to keep the index returned through puiIndex, as unregistering asks for it.
    return MPI_RET_OK;
}

void INTF_OU_ExtModUnRegister(uint32_t uiIndex)
{
    if (!INTF_OU_IsValidExtModIndex(uiIndex)) {
        kh::printk(kh::KERN_ERR, "The input parameter is invaild,ExtModIndex=%d.",
                   static_cast<int>(uiIndex));
        return;
    }
    // Tells a registered slot from an empty one, so that a stray call does not reset the state or
    // lower the driver count.
    MPI_SpinLockEnter(&g_ouModCountLock);
    const bool bRegistered = g_ouSlotUsed[uiIndex];
    MPI_SpinLockLeave(&g_ouModCountLock);
    if (!bRegistered) {
        kh::printk(kh::KERN_ERR, "Ext module index= %d is not registered.",
                   static_cast<int>(uiIndex));
        return;
    }
    // The working index is not touched. If a synchronisation moved the I/O from slot 0 to slot 1
    // and module 0 now leaves, the state is normal with slot 1 at work, and the next upgrade uses
    // pre 1 and post 0.
    INTF_OU_ChangeState(OU_STATE_NORMAL);
    // The interfaces are withdrawn in the reverse of the order in which registration installed
    // them.
    INTF_VHBA_BaseAdptExtModIntfFuncUnRegister(uiIndex);
    INTF_PIA_BaseAdptExtModIntfFuncUnRegister(uiIndex);
    INTF_SHELL_BaseAdptExtModIntfFuncUnRegister(uiIndex);
    OU_ClearExtModFunc(uiIndex);
    kh::printk(kh::KERN_INFO, "Ext module index= %d exit", static_cast<int>(uiIndex));

    // The driver's code must stay loaded until the last call into it has returned; only then
    // is the slot free for another driver.
    OU_WaitSlotIdle(uiIndex);
    // Flag, count and name change together, so a registering driver sees the slot either fully
    // held or fully free.
    MPI_SpinLockEnter(&g_ouModCountLock);
    g_ouSlotUsed[uiIndex] = false;
    --g_ouModCount;
    memset(g_ouExtModFunc[uiIndex].acModName, 0, OU_EXT_MOD_NAME_LEN);
    MPI_SpinLockLeave(&g_ouModCountLock);
}

}  // namespace

// Takes no lock and sets the call counts to zero by force, so it must run before any driver can
// register or be called.
void OU_SlotReset()
{
    for (uint32_t i = 0; i < OU_EXT_MOD_COUNT; ++i) {
        OU_ClearExtModFunc(i);
        memset(g_ouExtModFunc[i].acModName, 0, OU_EXT_MOD_NAME_LEN);
        g_ouSlotUsed[i] = false;
        MPI_PercpuSet(&g_ouSlotCalls[i], 0);
    }
    g_ouModCount = 0;
}

void OU_SlotCallEnter(uint32_t uiIndex)
{
    // An index out of range is ignored here and in OU_SlotCallLeave alike, so a matched pair stays
    // balanced.
    if (uiIndex < OU_EXT_MOD_COUNT) {
        MPI_PercpuInc(&g_ouSlotCalls[uiIndex]);
    }
}

void OU_SlotCallLeave(uint32_t uiIndex)
{
    if (uiIndex < OU_EXT_MOD_COUNT) {
        MPI_PercpuDec(&g_ouSlotCalls[uiIndex]);
    }
}

uint32_t OU_SlotCallCount(uint32_t uiIndex)
{
    // An invalid slot counts as idle, so a wait on it would end at once.
    if (uiIndex >= OU_EXT_MOD_COUNT) {
        return 0;
    }
    // A dispatch holds a work call from before it enters the slot until after it has left it.
    return static_cast<uint32_t>(MPI_PercpuRead(&g_ouSlotCalls[uiIndex])) + OU_WorkCallCount(uiIndex);
}

void OU_GetExtModName(uint32_t uiIndex, char *pcName, uint32_t uiSize)
{
    if (pcName == nullptr || uiSize == 0) {
        return;
    }
    // The buffer is cleared first, so an invalid index yields an empty name and a valid one a
    // terminated name.
    memset(pcName, 0, uiSize);
    if (!INTF_OU_IsValidExtModIndex(uiIndex)) {
        return;
    }
    // The smaller of the two sizes less one: a buffer of 8 bytes takes at most 7 characters and
    // its last byte stays zero.
    uint32_t uiCopy = uiSize - 1 < OU_EXT_MOD_NAME_LEN - 1 ? uiSize - 1 : OU_EXT_MOD_NAME_LEN - 1;
    // Registration and unregistration rewrite the name under this lock, so the copy cannot mix an
    // old name with a new one.
    MPI_SpinLockEnter(&g_ouModCountLock);
    memcpy(pcName, g_ouExtModFunc[uiIndex].acModName, uiCopy);
    MPI_SpinLockLeave(&g_ouModCountLock);
}

// C linkage gives the exported symbol a plain name, under which a separately built driver module
// can link to it.
extern "C" KH_EXPORT MPI_RESULT_E INTF_OU_PlusExtModIntfFuncRegister(
    const OU_BASE_INTF_FUNC_T *pstOuFunc, const SHELL_BASE_INTF_FUNC_T *pstShellFunc,
    const PIA_BASE_INTF_FUNC_T *pstPiaFunc, const VHBA_BASE_INTF_FUNC_T *pstVhbaFunc,
    uint32_t *puiIndex)
{
    return INTF_OU_ExtModIntfFuncRegister(pstOuFunc, pstShellFunc, pstPiaFunc, pstVhbaFunc,
                                          puiIndex);
}

// Returns only when no call is left inside the driver, so the driver may be unloaded afterwards
// but must not call this from within one of its own registered routines.
extern "C" KH_EXPORT void INTF_OU_PlusExtModUnRegister(uint32_t uiIndex)
{
    INTF_OU_ExtModUnRegister(uiIndex);
}

// Passes the request to the driver in the pre-upgrade slot, with serial, size and buffer handed on
// unchecked. MPI_RET_FAIL can mean an empty slot or the driver's own failure; only the empty slot
// is logged here.
extern "C" KH_EXPORT MPI_RESULT_E INTF_OU_PlusGetPreModSyncData(const char *pcSerial,
                                                                 uint32_t uiSize, void *pBuffer)
{
    const uint32_t uiIndex = g_ouPreUpgradeIndex.load();
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    if (!INTF_OU_IsValidExtModIndex(uiIndex) ||
        !OU_SlotInvoke(uiIndex, g_ouExtModFunc[uiIndex].pfnPreModGetSyncData, &eRet, pcSerial,
                       uiSize, pBuffer)) {
        kh::printk(kh::KERN_ERR, "mod index {%u} has no get sync data routine.", uiIndex);
        return MPI_RET_FAIL;
    }
    return eRet;
}

// The counterpart for the post-upgrade slot. The two arguments are opaque to the base module, so
// their meaning is a matter between the drivers.
extern "C" KH_EXPORT MPI_RESULT_E INTF_OU_PlusFlushPostModBarrierList(void *pArg1, void *pArg2)
{
    const uint32_t uiIndex = g_ouPostUpgradeIndex.load();
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    if (!INTF_OU_IsValidExtModIndex(uiIndex) ||
        !OU_SlotInvoke(uiIndex, g_ouExtModFunc[uiIndex].pfnPostModFlushBarrierList, &eRet, pArg1,
                       pArg2)) {
        kh::printk(kh::KERN_ERR, "mod index {%u} has no flush barrier list routine.", uiIndex);
        return MPI_RET_FAIL;
    }
    return eRet;
}

// Must be called exactly once for each entry through INTF_OU_WaitForSyncDataProcess. A missing
// call leaves the count above zero and an extra one can take it below; in both cases
// OU_SyncDataAvalible, which waits for exactly 0, runs into its time limit.
extern "C" KH_EXPORT void INTF_OU_PlusDecreaseSyncDataWaitProcessCount(void)
{
    INTF_OU_DecreaseSyncDataWaitProcessCount();
}

// No type is handled, so the data is never looked at and every call gets the unsupported-type
// code.
extern "C" KH_EXPORT int32_t INTF_OU_BaseHandleByType(uint32_t uiType, void *pData,
                                                      uint32_t uiSize)
{
    (void)pData;
    (void)uiSize;
    kh::printk(kh::KERN_ERR, "base execute unsupported type{%u}.", uiType);
    return MPI_RET_UNSUPPORTED_TYPE;
}
