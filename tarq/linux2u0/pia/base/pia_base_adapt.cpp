// PIA adapter: the physical-device entries of the two driver slots. Every call into a driver's
// entry is counted per slot, so that an unloading driver can wait until none is inside it.
#include <atomic>

#include "khost/blk.h"
#include "khost/log.h"
#include "khost/module.h"
#include "ou_base.h"
#include "ou_slot.h"
#include "pia_base.h"
#include "pia_base_path.h"
#include "vx_escape.h"

namespace {

// Holds one entry function for each of the two driver slots and routes attach, remove and change
// requests to them through PIA_AdptCall, which keeps a per-slot count of calls in flight. Attach
// goes to the working slot first and, during an upgrade before the I/O switch, to the other one
// too; remove goes to both, change to the working slot only. Attach and remove bracket their calls
// with the upgrade's sync wait, and a removal also raises a flag that the upgrade clears at its
// start and queries later. INTF_PIA_BaseAdptInit must run before any other use, since it prepares
// the lock.
MPI_SPINLOCK_T g_adaptCallFuncLock;
std::atomic<INTF_HANDLE_BY_TYPE_FUNC_T> g_adaptPiaExtFunc[OU_EXT_MOD_COUNT];
uint32_t g_adaptCallPiaExtCount[OU_EXT_MOD_COUNT];  // under g_adaptCallFuncLock
// Raised by PIA_AdptPrivateRemove, cleared by INTF_PIA_BASE_StartOnlineGrade, so it tells whether
// a removal was requested since the upgrade began.
std::atomic<uint8_t> g_adaptPathIsRemoved{0};

void PIA_AdptIncreaseCallFuncCount(uint32_t uiIndex)
{
    MPI_SpinLockEnter(&g_adaptCallFuncLock);
    ++g_adaptCallPiaExtCount[uiIndex];
    MPI_SpinLockLeave(&g_adaptCallFuncLock);
}

void PIA_AdptDecreaseCallFuncCount(uint32_t uiIndex)
{
    MPI_SpinLockEnter(&g_adaptCallFuncLock);
    --g_adaptCallPiaExtCount[uiIndex];
    MPI_SpinLockLeave(&g_adaptCallFuncLock);
}

// Calls the entry of slot uiIndex while counted; false when the slot has none.
bool PIA_AdptCall(uint32_t uiIndex, uint32_t uiType, void *pData, uint32_t uiSize, int32_t *piRet)
{
    // Count first, load second. An unloading driver clears its entry and then waits for zero: a
    // caller that counts after that zero finds nullptr, and one that loaded the old pointer is
    // already counted. Swapping the two steps would let a call enter a driver that believes itself
    // idle.
    PIA_AdptIncreaseCallFuncCount(uiIndex);
    INTF_HANDLE_BY_TYPE_FUNC_T pfn = g_adaptPiaExtFunc[uiIndex].load();
    if (pfn != nullptr) {
        *piRet = pfn(uiType, pData, uiSize);
    }
    PIA_AdptDecreaseCallFuncCount(uiIndex);
    return pfn != nullptr;
}

// Falls back to an empty text when the device or its disk is missing, so the failure log can use
// the result directly.
const char *PIA_DiskName(const PIA_ATTACH_INFO_T *pstInfo)
{
    const kh::BlockDevice *pstBdev = pstInfo->pstBlockDevice;
    return pstBdev != nullptr && pstBdev->bd_disk != nullptr ? pstBdev->bd_disk->disk_name : "";
}

MPI_RESULT_E PIA_BaseGetCallFuncCount(void *pData, uint32_t uiSize)
{
    if (pData == nullptr || uiSize < sizeof(PIA_BASE_CALL_COUNT_T)) {
        kh::printk(kh::KERN_ERR, "invalid parameter data{%p} size{%u, %lu}.", pData, uiSize,
                   static_cast<unsigned long>(sizeof(uint32_t)));
        return MPI_RET_INVALID_PARAM;
    }
    // One record serves both ways: the caller fills uiIndex and reads uiCount back. The two counts
    // added below are read one after the other, not as one snapshot.
    auto *pstCount = static_cast<PIA_BASE_CALL_COUNT_T *>(pData);
    if (!INTF_OU_IsValidExtModIndex(pstCount->uiIndex)) {
        kh::printk(kh::KERN_ERR, "index{%d} invalid.", static_cast<int>(pstCount->uiIndex));
        return MPI_RET_INVALID_PARAM;
    }
    // Every call into the slot counts: physical-device, management, virtual-disk and upgrade.
    pstCount->uiCount =
        INTF_PIA_BaseGetCallFuncCount(pstCount->uiIndex) + OU_SlotCallCount(pstCount->uiIndex);
    return MPI_RET_OK;
}

}  // namespace

MPI_RESULT_E INTF_PIA_BaseAdptInit()
{
    MPI_RESULT_E eRet = MPI_SpinLockInitialize(&g_adaptCallFuncLock);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    for (uint32_t i = 0; i < OU_EXT_MOD_COUNT; ++i) {
        g_adaptPiaExtFunc[i].store(nullptr);
        g_adaptCallPiaExtCount[i] = 0;
    }
    return MPI_RET_OK;
}

void INTF_PIA_BaseAdptFini() {}

void INTF_PIA_BaseAdptExtModIntfFuncRegister(uint32_t uiIndex, const PIA_BASE_INTF_FUNC_T *pstFunc)
{
    if (!INTF_OU_IsValidExtModIndex(uiIndex) || pstFunc == nullptr) {
        return;
    }
    MPI_SpinLockEnter(&g_adaptCallFuncLock);
    g_adaptPiaExtFunc[uiIndex].store(pstFunc->pfnHandleByType);
    MPI_SpinLockLeave(&g_adaptCallFuncLock);
}

void INTF_PIA_BaseAdptExtModIntfFuncUnRegister(uint32_t uiIndex)
{
    if (!INTF_OU_IsValidExtModIndex(uiIndex)) {
        return;
    }
    MPI_SpinLockEnter(&g_adaptCallFuncLock);
    g_adaptPiaExtFunc[uiIndex].store(nullptr);
    MPI_SpinLockLeave(&g_adaptCallFuncLock);
}

uint32_t INTF_PIA_BaseGetCallFuncCount(uint32_t uiIndex)
{
    if (!INTF_OU_IsValidExtModIndex(uiIndex)) {
        return 0;
    }
    MPI_SpinLockEnter(&g_adaptCallFuncLock);
    const uint32_t uiCount = g_adaptCallPiaExtCount[uiIndex];
    MPI_SpinLockLeave(&g_adaptCallFuncLock);
    return uiCount;
}

MPI_RESULT_E PIA_AdptPrivateAttach(PIA_ATTACH_INFO_T *pstInfo)
{
    // Paired with the decrease at the end. There is no return in between, and a new one would have
    // to undo the wait count itself.
    INTF_OU_WaitForSyncDataProcess(OU_SYNC_WAIT_PATH_ATTACH);
    const uint32_t uiWork = INTF_OU_GetWorkIndex();
    const uint32_t uiOther = INTF_OU_GetAnotherExtModIndex(uiWork);
    int32_t iRet = MPI_RET_FAIL;
    if (!INTF_OU_IsValidExtModIndex(uiWork) ||
        !PIA_AdptCall(uiWork, PIA_EXT_HANDLE_ATTACH, pstInfo, sizeof(*pstInfo), &iRet)) {
        kh::printk(kh::KERN_ERR, "attach function is null.");
        iRet = MPI_RET_FAIL;
    } else if (iRet == MPI_RET_FAIL) {
        // Only MPI_RET_FAIL stops here. Another refusal by the working driver, for instance of a
        // device it already has, still lets the branch below offer the device to the other slot.
        kh::printk(kh::KERN_ERR, "attach path failed, device name{%s}.",
                   VX_ESC(PIA_DiskName(pstInfo)));
    } else if (INTF_OU_IsOlineUpgradeStateBeforeSwitchIO()) {
        // Until the I/O switches, the module being brought in learns every device too.
        int32_t iIgnored = 0;
        (void)PIA_AdptCall(uiOther, PIA_EXT_HANDLE_ATTACH, pstInfo, sizeof(*pstInfo), &iIgnored);
    }
    INTF_OU_DecreaseSyncDataWaitProcessCount();
    return static_cast<MPI_RESULT_E>(iRet);
}

void PIA_AdptPrivateRemove(const char *pcText, uint32_t uiLen)
{
    // Set before the wait, so that an upgrade checking the flag sees the removal even while it is
    // still held up here.
    PIA_AdptSetPathRemoved(true);
    INTF_OU_WaitForSyncDataProcess(OU_SYNC_WAIT_PATH_REMOVE);
    for (uint32_t i = 0; i < OU_EXT_MOD_COUNT; ++i) {
        int32_t iIgnored = 0;
        (void)PIA_AdptCall(i, PIA_EXT_HANDLE_REMOVE, const_cast<char *>(pcText), uiLen, &iIgnored);
    }
    INTF_OU_DecreaseSyncDataWaitProcessCount();
}

MPI_RESULT_E PIA_AdptPrivateChange(const char *pcText, uint32_t uiLen)
{
    // Unlike attach and remove, a change neither waits for the upgrade's data sync nor reaches the
    // other slot.
    const uint32_t uiWork = INTF_OU_GetWorkIndex();
    int32_t iRet = MPI_RET_FAIL;
    if (!INTF_OU_IsValidExtModIndex(uiWork) ||
        !PIA_AdptCall(uiWork, PIA_EXT_HANDLE_CHANGE, const_cast<char *>(pcText), uiLen, &iRet)) {
        kh::printk(kh::KERN_ERR, "change function is null.");
        return MPI_RET_FAIL;
    }
    return static_cast<MPI_RESULT_E>(iRet);
}

void PIA_AdptSetPathRemoved(bool bRemoved) { g_adaptPathIsRemoved.store(bRemoved ? 1 : 0); }

void INTF_PIA_BASE_StartOnlineGrade() { PIA_AdptSetPathRemoved(false); }

uint32_t INTF_PIA_BASE_CheckPathInfo()
{
    return g_adaptPathIsRemoved.load() != 0 ? PIA_BASE_PATH_REMOVED : PIA_BASE_PATH_KEPT;
}

// C linkage keeps the exported symbol name unmangled. The call-count query is the one type served;
// other types are logged and refused with pData untouched.
extern "C" KH_EXPORT int32_t INTF_PIA_BaseHandleByType(uint32_t uiType, void *pData,
                                                       uint32_t uiSize)
{
    if (uiType == PIA_BASE_HANDLE_GET_CALL_COUNT) {
        return PIA_BaseGetCallFuncCount(pData, uiSize);
    }
    kh::printk(kh::KERN_ERR, "base execute unsupported type{%u}.", uiType);
    return MPI_RET_UNSUPPORTED_TYPE;
}
